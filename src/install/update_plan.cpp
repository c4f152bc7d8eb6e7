/*
 * Works out what an update has to fetch, in steps that hand a list of targets from one to the
 * next. The manifest becomes targets either checked against the archive's central directory or on
 * its own, and both ways end by clearing player marks the launcher may not honour. The plan then
 * sorts files by comparing them with what is installed, through lookups the caller supplies. It
 * refers to targets by their position, so the list must not be reordered or filtered while a plan
 * made from it is in use. Merging byte ranges stands apart and knows nothing of files.
 */
#include "install/update_plan.h"

#include <sys/stat.h>

#include <algorithm>

#include "archive/unzip.h"
#include "archive/zip_format.h"
#include "core/format.h"
#include "core/new_file.h"
#include "core/target.h"
#include "core/try.h"
#include "install/locate.h"
#include "rootdir/root_names.h"

namespace ov {

namespace {

// The game folder's version marker (install/game_update.h).
constexpr const char* kVersionMarker = kGameVersionName;

}  // namespace

Result<std::vector<FileTarget>> matchDirectory(const FileManifest& manifest,
                                               const std::vector<ZipDirEntry>& dir) {
    // Equal counts let one index address both lists in the loop below.
    if (manifest.entries.size() != dir.size()) {
        return errorf("the archive has %zu entries, the manifest %zu", dir.size(),
                      manifest.entries.size());
    }
    std::vector<FileTarget> targets;
    std::vector<UnpackPath> paths;
    for (size_t i = 0; i < dir.size(); ++i) {
        const ZipDirEntry& z = dir[i];
        const ManifestEntry& m = manifest.entries[i];
        if (z.name != m.name || z.size != m.size || z.crc32 != m.crc32) {
            return errorf("entry %zu differs between the archive and the manifest", i);
        }
        const EntryTarget t = entryTarget(z.name, z.madeBySystem, z.externalAttrs);
        // A folder entry whose path cleans to nothing is the game folder itself, which needs no
        // target. A file with such a path is refused on the next line.
        if (t.skip || (t.dir && t.path.empty())) continue;
        if (t.path.empty()) return errorf("entry %zu would replace the game folder", i);
        if (!t.dir) {
            if (m.sha256.empty()) return errorf("manifest gives no sha256 for %s", t.path.c_str());
            if (m.mode != t.perm)
                return errorf("manifest gives another mode for %s", t.path.c_str());
        }
        paths.push_back({t.path, t.dir});
        // The stored index is the entry's place in the archive, not in targets. The two part ways
        // after a skipped entry: with entry 0 skipped, entry 1 becomes targets[0] with index 1.
        targets.push_back({i, t.path, t.dir, t.perm, m.size, m.sha256, m.playerFile});
    }
    // Entries sharing a path would leave the outcome to the order of unpacking.
    if (std::string clash = firstCollision(paths); !clash.empty()) {
        return errorf("two entries unpack to %s", clash.c_str());
    }
    unmarkLauncherOwned(targets, kTargetOS, currentUmask());
    return targets;
}

Result<std::vector<FileTarget>> manifestTargets(const FileManifest& manifest) {
    std::vector<FileTarget> targets;
    std::vector<UnpackPath> paths;
    for (size_t i = 0; i < manifest.entries.size(); ++i) {
        const ManifestEntry& m = manifest.entries[i];
        const bool folder = m.sha256.empty();
        // Rebuilds the attributes a Unix zip would carry, so that entryTarget applies the same
        // rules as for a real directory entry. The mode sits in the upper 16 bits: a file with
        // mode 0755 gives 0100755, or 0x81ED, and is passed as 0x81ED0000.
        const uint32_t mode = (folder ? S_IFDIR : S_IFREG) | (m.mode & 07777);
        const EntryTarget t = entryTarget(m.name, kZipMadeByUnix, mode << 16);
        if (t.skip || (t.dir && t.path.empty())) continue;
        if (t.path.empty()) return errorf("entry %zu would replace the game folder", i);
        // entryTarget decides for itself whether the entry is a folder, and that has to agree with
        // the missing digest.
        if (t.dir != folder) return errorf("manifest gives a digest for folder %s", t.path.c_str());
        paths.push_back({t.path, t.dir});
        targets.push_back({i, t.path, t.dir, t.perm, m.size, m.sha256, m.playerFile});
    }
    if (std::string clash = firstCollision(paths); !clash.empty()) {
        return errorf("two entries unpack to %s", clash.c_str());
    }
    unmarkLauncherOwned(targets, kTargetOS, currentUmask());
    return targets;
}

std::optional<size_t> gameExecutableTarget(const std::vector<FileTarget>& targets,
                                           std::string_view os, mode_t umask) {
    std::vector<EntryTarget> unpacked;
    unpacked.reserve(targets.size());
    // One entry is made for each target, in the same order and with none skipped, so the index
    // found is also an index into targets.
    for (const FileTarget& t : targets) unpacked.push_back({false, t.path, t.dir, t.perm});
    return findGameEntryFor(unpacked, os, umask);
}

void unmarkLauncherOwned(std::vector<FileTarget>& targets, std::string_view os, mode_t umask) {
    // With no mark set there is nothing to clear, which spares the search for the executable.
    if (std::none_of(targets.begin(), targets.end(),
                     [](const FileTarget& t) { return t.playerFile; })) {
        return;
    }
    if (std::optional<size_t> exe = gameExecutableTarget(targets, os, umask)) {
        targets[*exe].playerFile = false;
    }
    for (FileTarget& t : targets) {
        // Both sides go through pathKey, so a spelling of the marker's name that gives the same
        // key loses its mark too.
        if (pathKey(t.path) == pathKey(kVersionMarker)) t.playerFile = false;
    }
}

Result<UpdatePlan> planUpdate(const std::vector<FileTarget>& targets, mode_t umask,
                              const InstalledLookup& installed, const HashLookup& hashOf,
                              const TargetFilter& passOver) {
    UpdatePlan plan;
    for (size_t i = 0; i < targets.size(); ++i) {
        const FileTarget& t = targets[i];
        if (t.dir) continue;
        ++plan.files;
        plan.totalBytes += t.size;
        // The file is already counted in files and totalBytes here, but it enters none of the
        // lists and adds nothing to changedBytes.
        if (passOver && passOver(t)) continue;
        const InstalledFile* have = installed(t.path);
        bool same = have != nullptr && have->regular && have->size == t.size;
        if (same) {
            // A file that cannot be hashed ends the planning with that error; it is not taken for
            // a changed one.
            std::string sha = TRY(hashOf(t.path));
            same = sha == t.sha256;
        }
        if (same) {
            plan.unchanged.push_back(i);
            // The wanted bits are those left by the mask: 0775 under umask 022 gives 0755, so an
            // installed 0755 is not listed and an installed 0775 is.
            if (have->perm != (t.perm & ~umask & 07777)) plan.modeOnly.push_back(i);
        } else {
            plan.changed.push_back(i);
            plan.changedBytes += t.size;
        }
    }
    return plan;
}

// For example, spans 0-800, 900-1700 and 2000-2800 want 2400 bytes, so the default budget is 300.
// The gap of 100 is joined and leaves 200, which the gap of 300 exceeds. The result is 0-1700 and
// 2000-2800.
std::vector<ByteRange> mergeRanges(std::vector<ByteRange> spans, uint64_t maxGap,
                                   int64_t wasteBudget) {
    std::sort(spans.begin(), spans.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::vector<ByteRange> runs;  // touching and overlapping spans joined
    uint64_t wanted = 0;
    for (const ByteRange& s : spans) {
        if (s.end <= s.begin) continue;
        if (!runs.empty() && s.begin <= runs.back().end) {
            // The maximum matters when a span lies inside the run: 2-4 after 0-10 must not pull
            // the end back to 4.
            runs.back().end = std::max(runs.back().end, s.end);
        } else {
            runs.push_back(s);
        }
    }
    // Counted after the joining, so bytes that several spans share count once towards the budget.
    for (const ByteRange& r : runs) wanted += r.size();
    uint64_t budget = wasteBudget >= 0 ? uint64_t(wasteBudget) : wanted / kRangeWasteDivisor;

    // Gap i lies between runs i and i+1; the smallest gaps save a request most cheaply.
    std::vector<size_t> gaps;
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        if (runs[i + 1].begin - runs[i].end < maxGap) gaps.push_back(i);
    }
    std::stable_sort(gaps.begin(), gaps.end(), [&](size_t a, size_t b) {
        return runs[a + 1].begin - runs[a].end < runs[b + 1].begin - runs[b].end;
    });
    std::vector<bool> join(runs.size(), false);
    for (size_t i : gaps) {
        const uint64_t gap = runs[i + 1].begin - runs[i].end;
        // The gaps come in ascending order, so once one exceeds the budget no later one can fit.
        if (gap > budget) break;
        budget -= gap;
        join[i] = true;
    }
    std::vector<ByteRange> out;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Joined gaps in a row keep extending the same output range, so one request can cover many
        // runs.
        if (i > 0 && join[i - 1]) {
            out.back().end = runs[i].end;
        } else {
            out.push_back(runs[i]);
        }
    }
    return out;
}

}  // namespace ov
