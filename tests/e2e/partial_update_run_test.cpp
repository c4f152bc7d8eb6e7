// Updates that fetch only the changed files out of the release's archive, against the release
// server, which serves byte ranges: what they fetch, what they install, and how they fall back to
// downloading the whole archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "core/paths.h"
#include "core/strings.h"
#include "launcher_fixture.h"
#include "process_runner.h"
#include "test_support/file_probe.h"
#include "test_support/test_bytes.h"

namespace ov::testing {
namespace {

constexpr const char* kDistrusted = ".distrusted-manifest";
constexpr const char* kMoved = "player-files-moved";
constexpr int kFiles = 2000;
// Unchanged files this big between the changed ones keep their byte spans too far apart to be
// fetched in one request.
constexpr size_t kSpacerBytes = 1300 * 1024;

struct GameFile {
    std::string data;
    uint32_t perm = 0644;
};
using GameTree = std::map<std::string, GameFile>;

// Every file below dir (not folders), as full paths.
void filesIn(const std::string& dir, std::vector<std::string>* out) {
    for (const std::string& name : listFolder(dir)) {
        const std::string p = dir + "/" + name;
        if (isDirectory(p)) {
            filesIn(p, out);
        } else {
            out->push_back(p);
        }
    }
}

void putLe(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xff);
}
uint64_t getLe(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

// Writes a second, complete archive over the stored entry `host` of zip, from its local header
// on, keeping the size: a local header for `name` holding `payload`, a central directory whose
// records all name it, and an end record. The archive's own end record still comes last, so a
// reader that takes the last one sees the honest directory, and one that takes the first (or the
// one whose local headers agree) sees the other.
std::string withSecondDirectory(std::string zip, const std::string& host, const std::string& name,
                                const std::string& payload) {
    const size_t end = zip.rfind(std::string("PK\5\6", 4));
    const uint64_t count = getLe(zip, end + 10, 2);
    size_t at = getLe(zip, end + 16, 4);
    uint64_t local = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t nameLen = getLe(zip, at + 28, 2);
        if (zip.compare(at + 46, nameLen, host) == 0) local = getLe(zip, at + 42, 4);
        at += 46 + nameLen + getLe(zip, at + 30, 2) + getLe(zip, at + 32, 2);
    }
    const uint64_t offset = local;  // where the planted local header goes
    const uint32_t crc =
        uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(payload.data()), payload.size()));
    std::string planted;
    auto header = [&](bool central) {
        putLe(planted, central ? 0x02014b50 : 0x04034b50, 4);
        if (central) putLe(planted, (3 << 8) | 20, 2);
        putLe(planted, 20, 2);  // version needed
        putLe(planted, 0, 2);   // flags
        putLe(planted, 0, 2);   // stored
        putLe(planted, 0, 4);   // time and date
        putLe(planted, crc, 4);
        putLe(planted, payload.size(), 4);
        putLe(planted, payload.size(), 4);
        putLe(planted, name.size(), 2);
        putLe(planted, 0, 2);
        if (central) {
            putLe(planted, 0, 2);  // comment
            putLe(planted, 0, 2);  // disk
            putLe(planted, 0, 2);  // internal attributes
            putLe(planted, uint64_t(0100755) << 16, 4);
            putLe(planted, offset, 4);
        }
        planted += name;
    };
    header(false);
    planted += payload;
    const uint64_t dirAt = offset + planted.size();
    for (uint64_t i = 0; i < count; ++i) header(true);
    const uint64_t dirSize = offset + planted.size() - dirAt;
    putLe(planted, 0x06054b50, 4);
    putLe(planted, 0, 4);
    putLe(planted, count, 2);
    putLe(planted, count, 2);
    putLe(planted, dirSize, 4);
    putLe(planted, dirAt, 4);
    putLe(planted, 0, 2);
    EXPECT_LT(offset + planted.size(), end - 100) << "the host entry is too small";
    zip.replace(offset, planted.size(), planted);
    return zip;
}

class PartialUpdateRun : public LauncherE2E {
  protected:
    // 2,000 files: the sample game, two incompressible spacers and many tiny data files.
    GameTree firstTree() {
        GameTree t;
        t["OrrinVale"] = {sampleGame_, 0755};
        for (int i = 0; i < kFiles - 3; ++i) {
            t["data/" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt"] = {
                "content of file " + std::to_string(i) + "\n", 0644};
        }
        t["data/spacer-a.bin"] = {noise(kSpacerBytes, 1), 0644};
        t["data/spacer-b.bin"] = {noise(kSpacerBytes, 2), 0644};
        return t;
    }

    // Publishes tree as tag's game archive and, unless told otherwise, its manifest written by
    // the publisher command. The files the tests change come last, in two groups behind the
    // spacers; everything else in name order before them.
    void publishTree(const std::string& tag, const GameTree& tree, bool withManifest = true) {
        const std::vector<std::string> last = {
            "data/spacer-a.bin",  "data/0/file0.txt",     "data/3/file300.txt", "data/spacer-b.bin",
            "data/9/file999.txt", "data/19/file1996.txt", "data/new.txt"};
        std::vector<ZipEntry> entries = {unixDir("data/")};
        auto add = [&](const std::string& name, const GameFile& f) {
            entries.push_back(unixFile(name, f.data, f.perm));
            entries.back().store = hasSuffix(name, ".bin");
        };
        for (const auto& [name, f] : tree) {
            if (std::find(last.begin(), last.end(), name) == last.end()) add(name, f);
        }
        for (const std::string& name : last) {
            if (auto it = tree.find(name); it != tree.end()) add(name, it->second);
        }
        publish(tag, {{kGameAsset, zipBytes(entries)}});
        if (withManifest) writeManifest(tag);
    }

    // Installs tree as tag through a normal, whole download.
    void installFirst(const std::string& tag, const GameTree& tree) {
        publishTree(tag, tree, false);
        LauncherRun run = runLauncher(tokenEnv());
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        ASSERT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
    }

    // A small game: the sample executable and a few data files.
    GameTree smallTree() {
        return {{"OrrinVale", {sampleGame_, 0755}},
                {"data/a.txt", {"a\n", 0644}},
                {"data/b.bin", {noise(20000, 4), 0644}},
                {"data/old.txt", {"old\n", 0644}}};
    }

    // Marks the file in tag's published manifest as one the player may edit, as
    // pack-release --player-file does.
    void markPlayerFile(const std::string& tag, const std::string& name) {
        const std::string path = tagDir(tag) + "/" + kManifest;
        std::string m = readOr(path);
        const size_t at = m.find("\"name\":\"" + name + "\"");
        ASSERT_NE(at, std::string::npos) << name;
        m.insert(m.find('}', at), ",\"player_file\":true");
        ASSERT_FALSE(writeFile(path, m, 0644));
    }

    int archiveRequests() const {
        int n = 0;
        for (const relserver::SeenRequest& r : server_->requestsSeen()) {
            n += hasSuffix(r.path, std::string("/") + kGameAsset);
        }
        return n;
    }

    // The game folder holds exactly tree (modes as unpacking gives them), the marker and the
    // player's files named in alsoThere.
    void expectInstalled(const GameTree& tree, const std::string& tag,
                         const std::vector<std::string>& alsoThere = {}) {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        std::vector<std::string> files;
        filesIn(gameDir(), &files);
        std::vector<std::string> want = {gameDir() + "/.version"};
        for (const auto& [name, f] : tree) want.push_back(gameDir() + "/" + name);
        for (const std::string& name : alsoThere) want.push_back(gameDir() + "/" + name);
        std::sort(files.begin(), files.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(files, want);
        for (const auto& [name, f] : tree) {
            const std::string path = gameDir() + "/" + name;
            EXPECT_TRUE(readOr(path) == f.data) << name << " differs";
            EXPECT_EQ(fileMode(path), int(f.perm & ~mask)) << name;
        }
        EXPECT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
    }

    uint64_t compressedSize(const std::string& tag, const std::vector<std::string>& names) {
        int code = 0;
        zip_t* za = zip_open((tagDir(tag) + "/" + kGameAsset).c_str(), ZIP_RDONLY, &code);
        EXPECT_NE(za, nullptr);
        uint64_t sum = 0;
        for (const std::string& n : names) {
            zip_stat_t st;
            EXPECT_EQ(zip_stat(za, n.c_str(), 0, &st), 0) << n;
            sum += st.comp_size;
        }
        zip_discard(za);
        return sum;
    }

    // Body bytes of the archive's range answers for its entries, that is, not for its central
    // directory and end records (which start at the directory's offset).
    uint64_t entryBytesFetched(const std::string& tag) {
        const std::string zip = readOr(tagDir(tag) + "/" + kGameAsset);
        const std::string end = zip.substr(zip.size() - 22);  // no comment, no ZIP64
        uint64_t dirAt = 0;
        for (int i = 3; i >= 0; --i) dirAt = dirAt << 8 | uint8_t(end[16 + i]);
        uint64_t sum = 0;
        for (const relserver::SeenRequest& r : server_->requestsSeen()) {
            if (!hasSuffix(r.path, std::string("/") + kGameAsset) || r.range.empty()) continue;
            unsigned long long a = 0, b = 0;
            if (std::sscanf(r.range.c_str(), "bytes=%llu-%llu", &a, &b) != 2 || a >= dirAt)
                continue;
            sum += b + 1 - a;
        }
        return sum;
    }

    std::map<std::string, std::string> tokenEnv() const {
        if (!tokenInUse_) return {};
        return {{"ORRIN_VALE_GITHUB_TOKEN", kToken}};
    }
};

TEST_F(PartialUpdateRun, FetchesOnlyChangedFilesAndInstallsWhatAFullUpdateWould) {
    startServerWith({}, kToken);
    GameTree v1 = firstTree();
    installFirst("v1.2.0", v1);

    GameTree v2 = v1;
    const std::vector<std::string> changed = {"data/0/file0.txt", "data/9/file999.txt",
                                              "data/19/file1996.txt"};
    for (const std::string& n : changed) v2[n].data = "changed: " + v2[n].data;
    v2["data/new.txt"] = {"a new file\n", 0644};  // new
    v2.erase("data/5/file500.txt");               // removed
    v2["data/3/file300.txt"].perm = 0755;         // mode changed
    publishTree("v1.3.0", v2);

    const int64_t sentBefore = server_->contentBytesSent();
    LauncherRun run = runLauncher(tokenEnv());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v2, "v1.3.0");
    // The mode change alone is set on the installed file, not fetched.
    EXPECT_NE(run.log.find("Updating game v1.2.0 → v1.3.0: 4 of 2,000 files changed"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;

    // Little more than the changed entries' compressed bytes, their local headers included.
    std::vector<std::string> fetchedNames = changed;
    fetchedNames.insert(fetchedNames.end(), {"data/new.txt"});
    const uint64_t need = compressedSize("v1.3.0", fetchedNames);
    const uint64_t got = entryBytesFetched("v1.3.0");
    EXPECT_GT(got, need);
    EXPECT_LE(got, need + fetchedNames.size() * 200) << "fetched more than the changed entries";
    EXPECT_LT(server_->contentBytesSent() - sentBefore,
              int64_t(readOr(tagDir("v1.3.0") + "/" + kGameAsset).size() / 4));

    // The token went to the release service only, never to the download host.
    int elsewhere = 0;
    for (const relserver::SeenRequest& r : server_->requestsSeen()) {
        if (r.host == "127.0.0.1:" + std::to_string(server_->port())) continue;
        ++elsewhere;
        EXPECT_FALSE(r.authorization) << r.host << r.path;
    }
    EXPECT_GT(elsewhere, 2);
    expectClean(run, {kCache});
}

TEST_F(PartialUpdateRun, FallsBackToAWholeDownloadWhenTheManifestOrServerCannotBeUsed) {
    struct Case {
        const char* name;
        relserver::DownloadFaults faults;
        // Spoils the published manifest (given its path), or the way it is served.
        std::function<void(const std::string& manifest, RequestHook& hook)> spoil;
        const char* why;  // part of the one log line giving the reason
    } cases[] = {
        {"manifest served with another digest",
         {},
         [](const std::string& manifest, RequestHook& hook) {
             // The release lists the manifest's digest when asked; the body that follows is
             // another one.
             hook = [manifest](const std::string& path) {
                 if (hasSuffix(path, std::string("/") + kManifest)) {
                     (void)writeFile(manifest,
                                     replaceAll(readOr(manifest), "\"mode\":420", "\"mode\":436"),
                                     0644);
                 }
                 return 0;
             };
         },
         "does not match the digest the release lists"},
        {"manifest disagreeing with the archive",
         {},
         [](const std::string& manifest, RequestHook&) {
             std::string m = readOr(manifest);
             const std::string from = "\"name\":\"data/1/file100.txt\",\"size\":20";
             ASSERT_NE(m.find(from), std::string::npos);
             (void)writeFile(manifest,
                             replaceAll(m, from, "\"name\":\"data/1/file100.txt\",\"size\":21"),
                             0644);
         },
         "differs between the archive and the manifest"},
        {"manifest with another file digest",
         {},
         [](const std::string& manifest, RequestHook&) {
             // Directory and manifest agree, but the content fetched is not what it vouches for.
             std::string m = readOr(manifest);
             size_t at = m.find("\"name\":\"data/0/file0.txt\"");
             at = m.find("\"sha256\":\"", at) + 10;
             m[at] = m[at] == '0' ? '1' : '0';
             (void)writeFile(manifest, m, 0644);
         },
         "does not match the manifest"},
        {"server ignoring ranges",
         {.ignoreRange = true},
         nullptr,
         "the server ignores range requests"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopServer();
        failHook = nullptr;
        (void)removeAll(root_ + "/game");
        (void)removeAll(root_ + "/" + kCache);
        (void)removeAll(root_ + "/launcher.log");
        (void)removeAll(releases_);
        startServerWith(c.faults);
        GameTree v1 = firstTree();
        installFirst("v1.2.0", v1);
        GameTree v2 = v1;
        v2["data/0/file0.txt"].data = "changed\n";
        publishTree("v1.3.0", v2);
        if (c.spoil) c.spoil(tagDir("v1.3.0") + "/" + kManifest, failHook);

        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        expectInstalled(v2, "v1.3.0");
        EXPECT_EQ(occurrences(run.log, "downloading the whole game"), 1) << run.log;
        EXPECT_NE(run.log.find(c.why), std::string::npos) << run.log;
        // Only content the archive's own CRC-32 vouches for can prove the manifest wrong.
        const bool lies = std::string(c.name) == "manifest with another file digest";
        EXPECT_EQ(occurrences(run.log,
                              "The release's file list disagrees with its archive for "
                              "data/0/file0.txt"),
                  lies ? 1 : 0)
            << run.log;
        expectClean(run, {kCache, kDistrusted});
    }
}

TEST_F(PartialUpdateRun, HashCacheIsKeptAndAFileChangedByHandIsReplaced) {
    startServerWith({});
    GameTree v1 = firstTree();
    installFirst("v1.2.0", v1);
    GameTree v2 = v1;
    v2["data/0/file0.txt"].data = "v2\n";
    publishTree("v1.3.0", v2);
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.log;
    // The whole download recorded every file it unpacked with its digest: nothing is read again.
    EXPECT_NE(run.log.find("Checked the installed game: 0 files hashed, 1,999 from the cache"),
              std::string::npos)
        << run.log;
    ASSERT_NE(readOr(root_ + "/" + kCache), "<missing>");

    // Same size, other content and time: only the cache's size and time can tell.
    const std::string edited = gameDir() + "/data/1/file150.txt";
    std::string text = readOr(edited);
    text[0] = 'X';
    ASSERT_FALSE(writeFile(edited, text, 0644));
    struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, edited.c_str(), times, 0), 0);

    GameTree v3 = v2;
    v3["data/0/file0.txt"].data = "v3\n";
    publishTree("v1.4.0", v3);
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.log;
    // Every file of v2 came from the cache the last update refreshed, except the edited one.
    EXPECT_NE(run.log.find("Checked the installed game: 1 files hashed, 1,999 from the cache"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Updating game v1.3.0 → v1.4.0: 2 of 2,000 files changed"),
              std::string::npos)
        << run.log;
    expectInstalled(v3, "v1.4.0");
    EXPECT_NE(readOr(root_ + "/" + kCache).find("data/1/file150.txt"), std::string::npos);
    expectClean(run, {kCache});
}

// The release lists the archive's digest and manifest honestly; the download host serves other
// bytes that hold a second central directory. Whatever reads them, the installed executable
// (a hard link in the new tree while the update runs) must not change, and the planted bytes
// must not reach the disk.
TEST_F(PartialUpdateRun, ArchiveWithASecondDirectoryIsRefusedAndTheGameIsUntouched) {
    startServerWith({});
    const std::string pad = noise(40 * 1024, 3);
    auto archive = [&](const std::string& changed) {
        ZipEntry stored = unixFile("data/pad.bin", pad, 0644);
        stored.store = true;
        return zipBytes({unixFile("OrrinVale", sampleGame_, 0755),
                         unixFile("data/changed.txt", changed, 0644), stored});
    };
    publish("v1.2.0", {{kGameAsset, archive("one\n")}});
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    struct stat before;
    ASSERT_EQ(::stat((gameDir() + "/OrrinVale").c_str(), &before), 0);
    // The game started by that run must be gone, as it is when a player updates the next day:
    // Linux refuses to write to a running executable.
    for (int i = 0; i < 200; ++i) {
        const int fd = ::open((gameDir() + "/OrrinVale").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        ASSERT_EQ(errno, ETXTBSY);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const std::string honest = archive("two\n");
    publish("v1.3.0", {{kGameAsset, honest}});
    writeManifest("v1.3.0");
    const std::string marker = "PLANTED-BY-THE-DOWNLOAD-HOST";
    const std::string planted = withSecondDirectory(honest, "data/pad.bin", "OrrinVale",
                                                    "#!/bin/sh\necho " + marker + "\n");
    ASSERT_EQ(planted.size(), honest.size());
    // Once the release is listed (with the honest digest), the host serves the other bytes.
    const std::string served = tagDir("v1.3.0") + "/" + kGameAsset;
    failHook = [&](const std::string& path) {
        if (hasSuffix(path, std::string("/") + kManifest)) (void)writeFile(served, planted, 0644);
        return 0;
    };

    run = runLauncher();
    EXPECT_EQ(run.exitCode, 1) << run.log;
    EXPECT_NE(run.log.find("zip: not a valid zip file (more than one end record)"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("update game: digest mismatch"), std::string::npos) << run.log;
    EXPECT_TRUE(readOr(gameDir() + "/OrrinVale") == sampleGame_) << "the installed game changed";
    struct stat after;
    ASSERT_EQ(::stat((gameDir() + "/OrrinVale").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(readOr(gameDir() + "/data/changed.txt"), "one\n");
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.2.0\n");
    std::vector<std::string> written;
    filesIn(root_, &written);
    filesIn(tmpdir_, &written);
    for (const std::string& f : written) {
        EXPECT_EQ(readOr(f).find(marker), std::string::npos) << f;
    }
    expectClean(run, {kCache});
}

// What the player or the game put into the game folder stays across a whole download and a
// partial update alike, unless the new release brings a file of the same path.
TEST_F(PartialUpdateRun, PlayerFilesSurviveWholeAndPartialUpdates) {
    startServerWith({});
    GameTree v1 = smallTree();
    installFirst("v1.2.0", v1);
    const std::map<std::string, std::string> mine = {{"saves/slot1.sav", "slot one\n"},
                                                     {"settings.ini", "volume=3\n"},
                                                     {"locked/note.txt", "do not touch\n"}};
    for (const auto& [name, data] : mine) {
        ASSERT_FALSE(mkdirAll(dirName(gameDir() + "/" + name), 0755));
        ASSERT_FALSE(writeFile(gameDir() + "/" + name, data, 0600));
    }
    ASSERT_FALSE(writeFile(gameDir() + "/data/custom.txt", "the player's\n", 0644));
    ASSERT_FALSE(mkdirAll(gameDir() + "/mods", 0755));
    ASSERT_EQ(::chmod((gameDir() + "/locked").c_str(), 0555), 0);
    const std::vector<std::string> kept = {"saves/slot1.sav", "settings.ini", "locked/note.txt"};

    GameTree v2 = v1;
    v2["data/a.txt"].data = "a two\n";
    v2.erase("data/old.txt");
    v2["data/custom.txt"] = {"the release's\n", 0644};
    publishTree("v1.3.0", v2, false);
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.log.find("Updating game v1.2.0 → v1.3.0\n"), std::string::npos) << run.log;
    expectInstalled(v2, "v1.3.0", kept);
    // saves/, locked/ and mods/ move whole and count once each, with settings.ini.
    EXPECT_NE(run.log.find("Player files kept in the game folder: 4\n"), std::string::npos)
        << run.log;
    // The player's file where the release now puts its own is set aside, not deleted.
    const std::string movedCustom = root_ + "/" + kMoved + "/v1.3.0/data/custom.txt";
    EXPECT_EQ(readOr(movedCustom), "the player's\n");
    EXPECT_EQ(occurrences(run.log, "Moved your data/custom.txt to " + movedCustom), 1) << run.log;
    expectClean(run, {kCache, kMoved});

    GameTree v3 = v2;
    v3["data/a.txt"].data = "a three\n";
    publishTree("v1.4.0", v3);
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.log.find("Updating game v1.3.0 → v1.4.0: 1 of 4 files changed"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;
    EXPECT_EQ(occurrences(run.log, "Player files kept in the game folder: 4\n"), 2) << run.log;
    expectInstalled(v3, "v1.4.0", kept);

    for (const auto& [name, data] : mine) EXPECT_EQ(readOr(gameDir() + "/" + name), data) << name;
    EXPECT_TRUE(isDirectory(gameDir() + "/mods"));
    EXPECT_EQ(fileMode(gameDir() + "/locked"), 0555);
    expectClean(run, {kCache, kMoved});
}

// An installed release whose files were deleted or damaged is mended at the next start: only the
// files that differ from the manifest are fetched, and nothing else in the folder is touched.
TEST_F(PartialUpdateRun, DeletedAndDamagedFilesAreRepaired) {
    startServerWith({});
    GameTree v1 = smallTree();
    publishTree("v1.2.0", v1);
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    ASSERT_FALSE(mkdirAll(gameDir() + "/saves", 0755));
    ASSERT_FALSE(writeFile(gameDir() + "/saves/slot1.sav", "slot one\n", 0600));
    struct stat save;
    ASSERT_EQ(::stat((gameDir() + "/saves/slot1.sav").c_str(), &save), 0);

    // Whole and healthy: checked from the cache the install left, nothing fetched.
    const int before = archiveRequests();
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.log.find("Game is up to date (v1.2.0)\n"), std::string::npos) << run.log;
    EXPECT_EQ(archiveRequests(), before);

    ASSERT_EQ(::unlink((gameDir() + "/data/a.txt").c_str()), 0);
    ASSERT_FALSE(writeFile(gameDir() + "/data/b.bin", noise(20000, 5), 0644));
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.log.find("Repairing game v1.2.0: 2 of 4 files missing or damaged"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Repaired 2 game files\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;
    expectInstalled(v1, "v1.2.0", {"saves/slot1.sav"});
    struct stat after;
    ASSERT_EQ(::stat((gameDir() + "/saves/slot1.sav").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, save.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, save.st_mtim.tv_nsec);
    expectClean(run, {kCache});

    run = runLauncher();
    EXPECT_EQ(occurrences(run.log, "Repaired"), 1) << run.log;
}

// Without a manifest nothing can tell a damaged file, so nothing changes; and a repair that
// cannot fetch anything leaves the game as it is and fails as an update does.
TEST_F(PartialUpdateRun, NoManifestNoRepairAndAFailedRepairChangesNothing) {
    for (const bool withManifest : {false, true}) {
        SCOPED_TRACE(withManifest ? "repair fails" : "no manifest");
        stopServer();
        failHook = nullptr;
        (void)removeAll(gameDir());
        (void)removeAll(root_ + "/" + kCache);
        (void)removeAll(root_ + "/launcher.log");
        (void)removeAll(releases_);
        startServerWith({});
        GameTree v1 = smallTree();
        publishTree("v1.2.0", v1, withManifest);
        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        ASSERT_EQ(::unlink((gameDir() + "/data/a.txt").c_str()), 0);
        GameTree damaged = v1;
        damaged.erase("data/a.txt");
        failHook = [](const std::string& path) {
            return hasSuffix(path, std::string("/") + kGameAsset) ? 500 : 0;
        };
        const int before = archiveRequests();

        run = runLauncher();
        expectInstalled(damaged, "v1.2.0");
        EXPECT_EQ(run.log.find("Repaired"), std::string::npos) << run.log;
        if (withManifest) {
            EXPECT_EQ(run.exitCode, 1) << run.log;
            EXPECT_NE(run.log.find("ERROR update game: download 500"), std::string::npos)
                << run.log;
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.log;
            EXPECT_NE(run.log.find("Game is up to date (v1.2.0)\n"), std::string::npos) << run.log;
            EXPECT_EQ(archiveRequests(), before);
        }
        expectClean(run, {kCache});
    }
}

// A file the release ships but marks as the player's to edit: a repair never reverts the
// player's edits, an update keeps them and puts its new version beside them, and an unedited one
// is updated like any other file.
TEST_F(PartialUpdateRun, EditedPlayerFileSurvivesRepairAndUpdate) {
    startServerWith({});
    GameTree v1 = smallTree();
    v1["settings.ini"] = {"volume=8\n", 0644};
    v1["keys.ini"] = {"jump=space\n", 0644};
    publishTree("v1.2.0", v1);
    markPlayerFile("v1.2.0", "settings.ini");
    markPlayerFile("v1.2.0", "keys.ini");
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;

    ASSERT_FALSE(writeFile(gameDir() + "/settings.ini", "volume=2\n", 0644));
    const int before = archiveRequests();
    for (int start = 0; start < 2; ++start) {
        run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        EXPECT_NE(run.log.find("Game is up to date (v1.2.0)\n"), std::string::npos) << run.log;
    }
    EXPECT_EQ(readOr(gameDir() + "/settings.ini"), "volume=2\n");
    EXPECT_EQ(archiveRequests(), before);
    EXPECT_EQ(run.log.find("Repair"), std::string::npos) << run.log;

    // A repair of another file leaves it too.
    ASSERT_EQ(::unlink((gameDir() + "/data/a.txt").c_str()), 0);
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.log.find("Repaired 1 game files\n"), std::string::npos) << run.log;
    EXPECT_EQ(readOr(gameDir() + "/settings.ini"), "volume=2\n");

    GameTree v2 = v1;
    v2["settings.ini"].data = "volume=8\nsubtitles=on\n";
    v2["keys.ini"].data = "jump=space\ncrouch=c\n";
    v2["data/a.txt"].data = "a two\n";
    publishTree("v1.3.0", v2);
    markPlayerFile("v1.3.0", "settings.ini");
    markPlayerFile("v1.3.0", "keys.ini");
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;
    GameTree want = v2;
    want["settings.ini"].data = "volume=2\n";
    expectInstalled(want, "v1.3.0", {"settings.ini.new"});
    EXPECT_EQ(readOr(gameDir() + "/settings.ini.new"), "volume=8\nsubtitles=on\n");
    EXPECT_EQ(occurrences(run.log, "settings.ini.new"), 1) << run.log;
    EXPECT_EQ(run.log.find("keys.ini.new"), std::string::npos) << run.log;

    // The player's copy stays the player's at later starts, with nothing fetched for it.
    const int after = archiveRequests();
    run = runLauncher();
    EXPECT_NE(run.log.find("Game is up to date (v1.3.0)\n"), std::string::npos) << run.log;
    EXPECT_EQ(archiveRequests(), after);
    expectClean(run, {kCache});
}

// A manifest that marks the game's executable as the player's does not make it so: a damaged
// executable is repaired like any other file and the game starts, while the settings file the
// same manifest marks stays the player's.
TEST_F(PartialUpdateRun, AnExecutableMarkedAsThePlayersIsStillRepaired) {
    startServerWith({});
    GameTree v1 = smallTree();
    v1["settings.ini"] = {"volume=8\n", 0644};
    publishTree("v1.2.0", v1);
    markPlayerFile("v1.2.0", "OrrinVale");
    markPlayerFile("v1.2.0", "settings.ini");
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;

    endRunningGame();
    ASSERT_FALSE(writeFile(gameDir() + "/settings.ini", "volume=2\n", 0644));
    ASSERT_EQ(::unlink((gameDir() + "/OrrinVale").c_str()), 0);
    ASSERT_FALSE(writeFile(gameDir() + "/OrrinVale", "#!/bin/sh\nexit 3\n", 0755));
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.log.find("Repaired 1 game files\n"), std::string::npos) << run.log;
    EXPECT_TRUE(readOr(gameDir() + "/OrrinVale") == sampleGame_) << "the executable stays damaged";
    EXPECT_EQ(readOr(gameDir() + "/settings.ini"), "volume=2\n");
    EXPECT_NE(run.out.find("Orrin Vale: the tower awaits"), std::string::npos) << run.out;
    expectClean(run, {kCache});
}

// The player's files in a new release's way are set aside under the root's player-files-moved,
// never deleted. Without a record of the installed release's files, the game folder ends up
// holding exactly the new release, and all else is set aside there too.
TEST_F(PartialUpdateRun, PlayerFilesInTheReleasesWayAndUnknownFilesAreSetAside) {
    for (const bool record : {true, false}) {
        for (const bool withManifest : {true, false}) {
            SCOPED_TRACE(std::string(record ? "with record" : "no record") +
                         (withManifest ? ", partial" : ", whole"));
            stopServer();
            for (const char* p : {"game", kCache, kInstalledRecord, kMoved, "launcher.log"}) {
                (void)removeAll(root_ + "/" + p);
            }
            (void)removeAll(releases_);
            startServerWith({});
            GameTree v1 = smallTree();
            publishTree("v1.2.0", v1);
            LauncherRun run = runLauncher();
            ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
            if (!record) {
                // The record, and the digest cache an older launcher kept it in.
                ASSERT_EQ(::unlink((root_ + "/" + kInstalledRecord).c_str()), 0);
                ASSERT_EQ(::unlink((root_ + "/" + kCache).c_str()), 0);
            }
            for (const char* p : {"mods/forest.pak", "saves/slot1.sav"}) {
                ASSERT_FALSE(mkdirAll(dirName(gameDir() + "/" + p), 0755));
                ASSERT_FALSE(writeFile(gameDir() + "/" + p, p, 0644));
            }

            GameTree v2 = v1;
            v2.erase("data/old.txt");
            v2["mods"] = {"the release's mods list\n", 0644};
            publishTree("v1.3.0", v2, withManifest);
            run = runLauncher();
            ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
            const std::string moved = root_ + "/" + kMoved + "/v1.3.0";
            EXPECT_EQ(readOr(moved + "/mods/forest.pak"), "mods/forest.pak");
            if (record) {
                expectInstalled(v2, "v1.3.0", {"saves/slot1.sav"});
                EXPECT_EQ(occurrences(run.log, "Moved your mods to " + moved +
                                                   "/mods: the new "
                                                   "release puts a file there\n"),
                          1)
                    << run.log;
                EXPECT_FALSE(pathExists(moved + "/data/old.txt"));
            } else {
                expectInstalled(v2, "v1.3.0");
                EXPECT_EQ(readOr(moved + "/saves/slot1.sav"), "saves/slot1.sav");
                EXPECT_EQ(readOr(moved + "/data/old.txt"), "old\n");
                EXPECT_EQ(occurrences(run.log,
                                      "3 files and folders the new release does not "
                                      "have were moved to " +
                                          moved + "\n"),
                          1)
                    << run.log;
            }
            expectClean(run, {kCache, kMoved});
        }
    }
}

// A file whose only difference is its permission bits gets them back without a download.
TEST_F(PartialUpdateRun, AModeOnlyChangeIsSetBackWithoutADownload) {
    startServerWith({});
    GameTree v1 = smallTree();
    publishTree("v1.2.0", v1);
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    ASSERT_EQ(::chmod((gameDir() + "/OrrinVale").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((gameDir() + "/data/a.txt").c_str(), 0600), 0);
    const int before = archiveRequests();
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.log.find("Set back the permission bits of 2 game files\n"), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Game is up to date (v1.2.0)\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Repair"), std::string::npos) << run.log;
    EXPECT_EQ(archiveRequests(), before);
    expectInstalled(v1, "v1.2.0");
    expectClean(run, {kCache});
}

// A manifest whose digest for a file disagrees with the archive is found out by the first
// repair, which fetches that one entry; no start after it downloads anything for it.
TEST_F(PartialUpdateRun, ALyingManifestCostsOneDownloadAtMost) {
    startServerWith({});
    GameTree v1 = smallTree();
    publishTree("v1.2.0", v1);
    const std::string path = tagDir("v1.2.0") + "/" + kManifest;
    std::string m = readOr(path);
    size_t at = m.find("\"name\":\"data/a.txt\"");
    ASSERT_NE(at, std::string::npos);
    at = m.find("\"sha256\":\"", at) + 10;
    m[at] = m[at] == '0' ? '1' : '0';
    ASSERT_FALSE(writeFile(path, m, 0644));

    std::string logs;
    std::vector<int> requests;
    for (int start = 0; start < 4; ++start) {
        const int before = archiveRequests();
        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        requests.push_back(archiveRequests() - before);
        logs = run.log;
    }
    // The install, then one range for the entry and the directory it is read from, then none.
    EXPECT_EQ(requests[2], 0) << logs;
    EXPECT_EQ(requests[3], 0) << logs;
    EXPECT_LE(requests[1], 3) << logs;
    EXPECT_EQ(occurrences(logs,
                          "The release's file list disagrees with its archive for "
                          "data/a.txt"),
              1)
        << logs;
    EXPECT_EQ(logs.find("Repaired"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("downloading the whole game"), std::string::npos) << logs;
    expectInstalled(v1, "v1.2.0");
    LauncherRun last{0, "", "", logs};
    expectClean(last, {kCache, kDistrusted});
}

// An archive without a game executable would replace a game that starts with one that cannot.
TEST_F(PartialUpdateRun, AnArchiveWithoutAGameIsRefusedBeforeTheSwap) {
    for (const bool withManifest : {true, false}) {
        SCOPED_TRACE(withManifest ? "partial" : "whole");
        stopServer();
        for (const char* p : {"game", kCache, "launcher.log"}) (void)removeAll(root_ + "/" + p);
        (void)removeAll(releases_);
        startServerWith({});
        GameTree v1 = smallTree();
        installFirst("v1.2.0", v1);
        GameTree v2 = v1;
        v2.erase("OrrinVale");
        v2["data/a.txt"].data = "a two\n";
        publishTree("v1.3.0", v2, withManifest);
        LauncherRun run = runLauncher();
        EXPECT_EQ(run.exitCode, 1) << run.log;
        EXPECT_NE(run.log.find("the archive holds no game executable; the installed game stays"),
                  std::string::npos)
            << run.log;
        expectInstalled(v1, "v1.2.0");
        expectClean(run, {kCache});
    }
}

TEST_F(PartialUpdateRun, InterruptedUpdateLeavesTheInstalledGameAsItWas) {
    startServerWith({});
    GameTree v1 = firstTree();
    installFirst("v1.2.0", v1);
    GameTree v2 = v1;
    v2["data/0/file0.txt"].data = "v2\n";
    v2["data/19/file1996.txt"].data = "v2\n";
    publishTree("v1.3.0", v2);
    // The archive's end and the rest of its directory are read (two requests), then every
    // later request for it fails, the whole download that follows included.
    std::atomic<int> archiveRequests{0};
    failHook = [&](const std::string& path) {
        if (!hasSuffix(path, std::string("/") + kGameAsset)) return 0;
        return ++archiveRequests > 2 ? 500 : 0;
    };
    LauncherRun run = runLauncher();
    EXPECT_NE(run.log.find("Updating game v1.2.0 → v1.3.0: 2 of 2,000 files changed"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("update game: download 500"), std::string::npos) << run.log;
    expectInstalled(v1, "v1.2.0");
    expectClean(run, {kCache});
}

// The archive the fetched ranges go into lives in the root's downloads folder, not in the
// system's temporary folder: a run killed while it fills it leaves it there, and the next start
// removes it before it updates.
TEST_F(PartialUpdateRun, AKilledUpdateLeavesItsArchiveInTheRootForTheNextStartToRemove) {
    startServerWith({});
    GameTree v1 = firstTree();
    installFirst("v1.2.0", v1);
    GameTree v2 = v1;
    v2["data/0/file0.txt"].data = "v2\n";
    publishTree("v1.3.0", v2);
    // The first range request, for the archive's end, hangs just before its last bytes.
    relserver::DownloadFaults faults;
    faults.stallAtByte = int64_t(readOr(tagDir("v1.3.0") + "/" + kGameAsset).size()) - 100;
    startServerWith(faults);

    const std::string downloads = root_ + "/.downloads";
    Started started = startLauncher(tokenEnv(), {"-headless"});
    bool hanging = false;
    for (int i = 0; i < 1500 && !hanging; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hanging = server_->stalledBodies() == 1 && listFolder(downloads).size() == 1;
    }
    ASSERT_EQ(::kill(started.pid, SIGKILL), 0);
    finishLauncher(started);
    ASSERT_TRUE(hanging) << "the update was not seen hanging with its archive in the root";
    const std::vector<std::string> left = listFolder(downloads);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(hasPrefix(left[0], "tmp-") && hasSuffix(left[0], ".zip")) << left[0];
    EXPECT_EQ(listFolder(tmpdir_), std::vector<std::string>{});
    expectInstalled(v1, "v1.2.0");

    server_->releaseStalls();
    LauncherRun run = runLauncher(tokenEnv());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_TRUE(
        inOrder(run.log, {"Removed 1 temporary download file an earlier run left in " + downloads,
                          "Updating game v1.2.0 → v1.3.0: 1 of 2,000 files changed"}))
        << run.log;
    expectInstalled(v2, "v1.3.0");
    expectClean(run, {kCache});
}

}  // namespace
}  // namespace ov::testing
