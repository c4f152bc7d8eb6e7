// Swapping a staged launcher executable into place and starting it. The staged file is
// "<exe>.new"; the executable it replaces is kept as "<exe>.old" until the next swap.
//
// A staged launcher that cannot run here (a text file, a build for another processor, a missing
// library) must never stay in place: the player would be left without a launcher. So the new
// process is watched briefly, and when it cannot be started or dies at once the previous
// launcher is put back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_lock.h"
#include "rootdir/root_names.h"

namespace ov {

// How long a newly started launcher is watched. Dying from a signal, or exiting with 126 or 127
// (what a shell or loader reports for a program that cannot run), within this time means it
// cannot run here; still running after it, or any other exit, counts as started.
inline constexpr std::chrono::milliseconds kStartWatch{2000};

// How relaunchReplaced hands over.
struct RelaunchOptions {
    std::string tag;                // the new launcher's release, named in a failure
    std::vector<std::string> args;  // given to the new launcher after its own path
    std::chrono::milliseconds watch = kStartWatch;
    // The root folder's lock, held by the caller for the swap. It is let go once the files are
    // in place, before the new launcher starts (which takes it for its own start-up), and taken
    // again when the new launcher has to be rolled back.
    FileLock* lock = nullptr;
};

// Moves exe to "<exe>.old", staged to exe (undoing the first move when that fails), makes it
// executable and starts it with options.args only, with this process's environment, working
// folder and output streams, and standard input on /dev/null, then watches it for up to
// options.watch.
//
// Errors of the two moves are the system's, unchanged, and leave the staged file pending. When
// the new launcher cannot be started or dies at once, "<exe>.old" is put back as exe (which
// removes the new file) and the error says so, naming the tag when given: "launcher v1.2.0 did
// not start (fork/exec …: exec format error); the previous launcher is back". On success the new
// launcher runs on and the caller is expected to end its own process.
Error relaunchReplaced(const std::string& exe, const std::string& staged,
                       const RelaunchOptions& options = {});

// Where the running launcher lives.
struct LauncherPlace {
    std::string exe;     // its executable
    std::string root;    // its root folder: the lock and the marker
    std::string bundle;  // the app bundle holding exe (selfupdate/app_bundle.h); "" when bare
};

// The same for a bundled launcher: puts the staged bundle (stagedBundlePath) in bundle's place in
// one step where the file system can exchange two folders (otherwise by two renames, the first
// undone when the second fails), the replaced bundle then named oldBundlePath, and starts the new
// bundle the way the system starts applications (macOS: "open -n -a <bundle> --args ...", so the
// new Info.plist counts; elsewhere its Contents/MacOS/<exeName>). A new launcher that cannot
// start is rolled back as relaunchReplaced does, and the broken bundle removed; one that starts
// no longer needs the old bundle, which is removed.
Error relaunchReplacedBundle(const std::string& bundle, const std::string& exeName,
                             const RelaunchOptions& options = {});

// Finishes or undoes a bundle swap a crash interrupted (the journal beside the bundle tells which
// happened) and removes unpacking folders a crash left; logs what it did. Run under the root
// folder's lock. Also done by applyPendingLauncherUpdate.
void recoverBundleSwap(const std::string& bundle);

// The first thing a start does once the log is open: when "<exe>.new" (a bundled launcher: the
// staged bundle) exists, swap it in under the root folder's lock (waiting for another launcher
// that holds it for up to lockWait, then looking again: that launcher may have applied it already)
// and hand over to it with args, ending this process with exit code 0. Returns when nothing is
// staged or the swap or start failed (which is logged, naming the tag in the marker file), so the
// start goes on with the running launcher.
void applyPendingLauncherUpdate(const LauncherPlace& place,
                                const std::vector<std::string>& args = {},
                                std::chrono::milliseconds lockWait = kWaitForever);
// The same for a bare executable whose root folder is its own folder.
void applyPendingLauncherUpdate(const std::string& exe, const std::vector<std::string>& args = {},
                                std::chrono::milliseconds lockWait = kWaitForever);

}  // namespace ov
