/*
 * Checks how an update is worked out before anything is fetched. A manifest is matched against the
 * archive's directory to give a list of targets, and planUpdate compares those targets with the
 * installed files to find which need new content and which just a new mode. Its results are
 * positions in the target list, so that list has to stay in the same order. Installed files and
 * their digests come from small lambdas over tables, so the planning runs without a disk.
 * mergeRanges is tested by itself, on the byte spans that a partial download would request.
 */
#include "install/update_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/target.h"

namespace ov {
namespace {

constexpr uint8_t kUnix = 3;

// A ZIP entry made on Unix keeps its st_mode in the upper 16 bits of the external attributes. A
// regular file with 0755 is 0x81ED, stored as 0x81ED0000. The file type bits have to be part of
// mode, as S_IFDIR and S_IFREG are in the calls below.
ZipDirEntry dirEntry(std::string name, uint64_t size, uint32_t crc, uint32_t mode) {
    ZipDirEntry e;
    e.name = std::move(name);
    e.madeBySystem = kUnix;
    e.size = size;
    e.crc32 = crc;
    e.externalAttrs = mode << 16;
    return e;
}

// A digest of the right length made of one repeated character, so each file gets its own and a
// mix-up between entries shows in the failure.
std::string sha(char c) { return std::string(64, c); }

// An archive directory and a manifest that agree entry by entry, in the same order. The third
// entry, ../evil, stands in both lists but is not installed, so positions in the lists and
// positions among the targets differ after it. Tests that need a disagreement change their own
// copy.
struct Fixture {
    std::vector<ZipDirEntry> dir = {
        dirEntry("bin/", 0, 0, S_IFDIR | 0755),
        dirEntry("bin/OrrinVale", 10, 1, S_IFREG | 0755),
        dirEntry("../evil", 3, 2, S_IFREG | 0644),
        dirEntry("data/a.pak", 20, 3, S_IFREG | 0644),
    };
    FileManifest manifest;
    Fixture() {
        manifest.entries = {{"bin/", 0, 0, "", 0755},
                            {"bin/OrrinVale", 10, 1, sha('1'), 0755},
                            {"../evil", 3, 2, sha('2'), 0644},
                            {"data/a.pak", 20, 3, sha('3'), 0644}};
    }
};

TEST(MatchDirectory, GivesWhereEachEntryLands) {
    Fixture f;
    Result<std::vector<FileTarget>> t = matchDirectory(f.manifest, f.dir);
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_EQ(t->size(), 3u);  // the passed-over entry is not installed
    EXPECT_TRUE((*t)[0].dir);
    EXPECT_EQ((*t)[1].path, "bin/OrrinVale");
    EXPECT_EQ((*t)[1].perm, 0755u);
    // index is the position in the archive's directory and not among the targets: data/a.pak is
    // target 2 but entry 3, because ../evil before it was passed over.
    EXPECT_EQ((*t)[2].index, 3u);
    EXPECT_EQ((*t)[2].sha256, sha('3'));
}

TEST(MatchDirectory, RefusesAnyDisagreement) {
    struct Case {
        const char* name;
        void (*change)(Fixture&);
    } cases[] = {
        {"other name", [](Fixture& f) { f.manifest.entries[1].name = "bin/Other"; }},
        {"other size", [](Fixture& f) { f.manifest.entries[3].size = 21; }},
        {"other crc", [](Fixture& f) { f.manifest.entries[3].crc32 = 9; }},
        {"other mode", [](Fixture& f) { f.manifest.entries[1].mode = 0644; }},
        {"file without digest", [](Fixture& f) { f.manifest.entries[3].sha256.clear(); }},
        {"entry missing", [](Fixture& f) { f.manifest.entries.pop_back(); }},
        {"two entries on one path",
         [](Fixture& f) {
             // The doubled slash makes a different name for the same path as data/a.pak. The
             // manifest gets the matching entry too, so the two lists still agree and the clash of
             // paths is the one reason left to refuse.
             f.dir.push_back(dirEntry("data//a.pak", 1, 4, S_IFREG | 0644));
             f.manifest.entries.push_back({"data//a.pak", 1, 4, sha('4'), 0644});
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh fixture, so one change can't hide or cause the refusal
        // expected from another.
        Fixture f;
        c.change(f);
        EXPECT_FALSE(matchDirectory(f.manifest, f.dir)) << c.name;
    }
}

// Whatever a manifest marks, the game's executable (as each system's search finds it) and the
// version marker stay the launcher's to repair and write; the marks on other files stand.
TEST(PlayerFileMarks, NeverTheExecutableNorTheVersionMarker) {
    FileManifest m;
    m.entries = {{"OrrinVale", 10, 1, sha('1'), 0755},
                 {"OrrinVale.app/Contents/MacOS/OrrinVale", 11, 2, sha('2'), 0755},
                 {".version", 7, 3, sha('3'), 0644},
                 {"settings.ini", 9, 4, sha('4'), 0644},
                 {"tools/helper", 5, 5, sha('5'), 0755}};
    std::vector<ZipDirEntry> dir;
    for (ManifestEntry& e : m.entries) {
        e.playerFile = true;
        dir.push_back(dirEntry(e.name, e.size, e.crc32, S_IFREG | e.mode));
    }
    auto marked = [](const std::vector<FileTarget>& targets) {
        std::vector<std::string> out;
        for (const FileTarget& t : targets) {
            if (t.playerFile) out.push_back(t.path);
        }
        return out;
    };
    Result<std::vector<FileTarget>> all = manifestTargets(m);
    ASSERT_TRUE(all) << all.error().message();
    for (const char* os : {"linux", "darwin"}) {
        SCOPED_TRACE(os);
        std::vector<FileTarget> targets = *all;
        // manifestTargets has already cleared marks for the system the test runs on. Marking
        // everything again lets both systems start from the same state, whichever one this is.
        for (FileTarget& t : targets) t.playerFile = true;
        unmarkLauncherOwned(targets, os, 022);
        const std::string exe =
            os == std::string("linux") ? "OrrinVale" : "OrrinVale.app/Contents/MacOS/OrrinVale";
        std::vector<std::string> want = {"OrrinVale", "OrrinVale.app/Contents/MacOS/OrrinVale",
                                         "settings.ini", "tools/helper"};
        // The other system's executable keeps its mark: for linux, the one inside OrrinVale.app is
        // just another file. That leaves three paths in each round, with .version already absent
        // from the list.
        std::erase(want, exe);
        EXPECT_EQ(marked(targets), want);
    }
    // Both ways of reading a manifest leave the marks off for the system the launcher runs on.
    Result<std::vector<FileTarget>> matched = matchDirectory(m, dir);
    ASSERT_TRUE(matched) << matched.error().message();
    for (const std::vector<FileTarget>* targets : {&*all, &*matched}) {
        const std::optional<size_t> exe = gameExecutableTarget(*targets, kTargetOS, 022);
        ASSERT_TRUE(exe);
        EXPECT_FALSE((*targets)[*exe].playerFile);
        const std::vector<std::string> left = marked(*targets);
        // Five marked entries, less the executable and .version.
        EXPECT_EQ(left.size(), 3u);
        EXPECT_EQ(std::count(left.begin(), left.end(), ".version"), 0);
    }
}

TEST(PlanUpdate, ComparesSizeModeAndDigest) {
    Fixture f;
    std::vector<FileTarget> targets = *matchDirectory(f.manifest, f.dir);
    // changed and modeOnly hold positions in targets, where 0 is the folder bin/, 1 is
    // bin/OrrinVale and 2 is data/a.pak. hashed lists the files whose digest must be asked for, in
    // that order; a file that is missing, not regular or of another size is known to differ
    // without reading it.
    struct Case {
        const char* name;
        std::map<std::string, InstalledFile> installed;
        std::map<std::string, std::string> digests;
        std::vector<size_t> changed;
        std::vector<std::string> hashed;
        std::vector<size_t> modeOnly = {};
    } cases[] = {
        {"all the same",
         {{"bin/OrrinVale", {true, 10, 0755}}, {"data/a.pak", {true, 20, 0644}}},
         {{"bin/OrrinVale", sha('1')}, {"data/a.pak", sha('3')}},
         {},
         {"bin/OrrinVale", "data/a.pak"}},
        {"content differs",
         {{"bin/OrrinVale", {true, 10, 0755}}, {"data/a.pak", {true, 20, 0644}}},
         {{"bin/OrrinVale", sha('1')}, {"data/a.pak", sha('9')}},
         {2},
         {"bin/OrrinVale", "data/a.pak"}},
        {"size differs: not hashed",
         {{"bin/OrrinVale", {true, 11, 0755}}, {"data/a.pak", {true, 20, 0644}}},
         {{"data/a.pak", sha('3')}},
         {1},
         {"data/a.pak"}},
        {"mode differs: hashed, and only its mode is set back",
         {{"bin/OrrinVale", {true, 10, 0644}}, {"data/a.pak", {true, 20, 0644}}},
         {{"bin/OrrinVale", sha('1')}, {"data/a.pak", sha('3')}},
         {},
         {"bin/OrrinVale", "data/a.pak"},
         {1}},
        {"missing or not a regular file", {{"data/a.pak", {false, 20, 0644}}}, {}, {1, 2}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> hashed;
        Result<UpdatePlan> plan = planUpdate(
            targets, 022,
            [&](const std::string& p) -> const InstalledFile* {
                // A null pointer tells planUpdate that nothing is installed at that path.
                auto it = c.installed.find(p);
                return it == c.installed.end() ? nullptr : &it->second;
            },
            [&](const std::string& p) -> Result<std::string> {
                hashed.push_back(p);
                // at() throws for a path without a listed digest, so hashing a file that should
                // have been skipped fails the test.
                return c.digests.at(p);
            });
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(plan->changed, c.changed) << c.name;
        EXPECT_EQ(plan->files, 2u) << c.name;
        // The folder is not counted, so two files remain. A file in modeOnly has the right content
        // and counts as unchanged, which is why the sum still holds in that case.
        EXPECT_EQ(plan->unchanged.size() + plan->changed.size(), 2u) << c.name;
        EXPECT_EQ(hashed, c.hashed) << c.name;
        EXPECT_EQ(plan->modeOnly, c.modeOnly) << c.name;
    }
}

TEST(PlanUpdate, ModesCompareUnderTheCreationMask) {
    Fixture f;
    std::vector<FileTarget> targets = *matchDirectory(f.manifest, f.dir);
    // These are the modes that 0755 and 0644 turn into under a mask of 027: 0750 and 0640. With
    // that mask nothing needs setting back; under 022 the files should have 0755 and 0644, so both
    // are listed for a mode change and neither for new content.
    std::map<std::string, InstalledFile> installed = {{"bin/OrrinVale", {true, 10, 0750}},
                                                      {"data/a.pak", {true, 20, 0640}}};
    auto lookup = [&](const std::string& p) -> const InstalledFile* { return &installed.at(p); };
    auto hashOf = [&](const std::string& p) -> Result<std::string> {
        return p == "data/a.pak" ? sha('3') : sha('1');
    };
    EXPECT_EQ(planUpdate(targets, 027, lookup, hashOf)->modeOnly.size(), 0u);
    Result<UpdatePlan> other = planUpdate(targets, 022, lookup, hashOf);
    EXPECT_EQ(other->changed.size(), 0u);
    EXPECT_EQ(other->modeOnly.size(), 2u);
}

TEST(PlanUpdate, AHashFailureIsReturned) {
    Fixture f;
    std::vector<FileTarget> targets = *matchDirectory(f.manifest, f.dir);
    // The size of 10 matches bin/OrrinVale, so planning gets as far as hashing it. With another
    // size the hash function would not be called and there would be no error to return.
    InstalledFile same{true, 10, 0755};
    Result<UpdatePlan> plan = planUpdate(
        targets, 022, [&](const std::string&) { return &same; },
        [](const std::string&) -> Result<std::string> { return Error("read failed"); });
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), "read failed");
}

TEST(MergeRanges, JoinsCloseSpansWithinTheWasteBudget) {
    constexpr int64_t kAmple = 1000;
    // Spans are half-open, and the budget is the total of unwanted bytes that may be fetched to
    // close gaps. With the limit of 100 passed below, {0, 10} and {109, 120} are 99 bytes apart
    // and join, while a start of 110 leaves a gap of 100 and they stay apart. Overlapping or
    // touching spans cost nothing and join even with a budget of 0.
    struct Case {
        const char* name;
        std::vector<ByteRange> in;
        int64_t budget;
        std::vector<std::pair<uint64_t, uint64_t>> out;
    } cases[] = {
        {"none", {}, kAmple, {}},
        {"unsorted, adjacent", {{10, 20}, {0, 10}}, 0, {{0, 20}}},
        {"gap just under the limit", {{0, 10}, {109, 120}}, kAmple, {{0, 120}}},
        {"gap exactly the limit", {{0, 10}, {110, 120}}, kAmple, {{0, 10}, {110, 120}}},
        {"overlapping and contained", {{0, 50}, {10, 20}, {40, 60}}, 0, {{0, 60}}},
        {"empty span dropped", {{5, 5}, {300, 310}}, kAmple, {{300, 310}}},
        {"chain", {{0, 1}, {50, 51}, {100, 101}, {500, 501}}, kAmple, {{0, 101}, {500, 501}}},
        // Gaps of 49 and 39 would pass the budget together: only the smaller is fetched.
        {"budget takes the closest first", {{0, 1}, {50, 51}, {90, 91}}, 60, {{0, 1}, {50, 91}}},
        {"no budget, no gaps", {{0, 1}, {2, 3}}, 0, {{0, 1}, {2, 3}}},
    };
    for (const Case& c : cases) {
        std::vector<ByteRange> got = mergeRanges(c.in, 100, c.budget);
        std::vector<std::pair<uint64_t, uint64_t>> pairs;
        for (const ByteRange& r : got) pairs.emplace_back(r.begin, r.end);
        EXPECT_EQ(pairs, c.out) << c.name;
    }
}

TEST(MergeRanges, DefaultBudgetIsAnEighthOfTheWantedBytes) {
    // 800 wanted bytes allow 100 bytes of gaps: the 100-byte gap is fetched, the next is not.
    std::vector<ByteRange> got = mergeRanges({{0, 400}, {500, 700}, {801, 1001}}, kRangeMergeGap);
    // The gaps are 100 and 101 bytes. The first uses up the whole budget of 800 / 8 = 100, so the
    // second stays open.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].end, 700u);
    EXPECT_EQ(got[1].begin, 801u);
}

}  // namespace
}  // namespace ov
