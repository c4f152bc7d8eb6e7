#include "launch/tidy_root.h"

#include <sys/stat.h>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "install/dir_swap.h"
#include "install/folder_moves.h"
#include "release/downloads_dir.h"
#include "rootdir/root_names.h"

namespace ov {

void tidyRootFolder(const launcherEnv& env) {
    auto report = [](const Error& e) {
        if (e) logf("start-up clean-up: %s", e.message().c_str());
    };
    // Temporary archives of a run that could not remove them (killed, or the machine went down);
    // parts stay for the next download to resume.
    removeLeftoverDownloads(env.root);
    // The player's folders an interrupted update had moved into its scratch tree go back before
    // that tree is removed; while one cannot, the tree stays.
    if (Error e = putBackFolderMoves(env.root)) {
        report(e);
    } else {
        report(cleanStaleScratch(env.installDir()));
    }
    // A streamed install's scratch tree and its record stay for the next install to go on
    // from; only a link in the tree's place goes, unfollowed.
    const std::string streaming = joinPath(env.root, kStreamScratchName);
    struct stat st;
    if (::lstat(streaming.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        report(removeAll(streaming));
    }
    // Nothing in the launcher's unpacking folder outlives the update that made it.
    const std::string next = joinPath(env.root, kLauncherScratchName);
    report(cleanStaleScratch(next));
    report(removeAll(next));
}

}  // namespace ov
