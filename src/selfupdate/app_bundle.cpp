/*
 * Works out from paths whether the launcher runs from an application bundle, where its root folder
 * and the names used by a swap lie, and whether a bundle can be replaced or is fit to be staged.
 * An empty bundle path stands for a bare executable, and launcherRootFor then falls back to the
 * executable's own folder. Naming a path touches no disk, while recognising, checking and
 * unblocking a bundle ask the file system.
 */
#include "selfupdate/app_bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.h"
#include "core/format.h"
#include "core/paths.h"
#include "core/strings.h"
#include "rootdir/root_names.h"

namespace ov {
namespace {

// Follows symbolic links, so a link to a regular file counts too.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string besideBundle(const std::string& bundle, const std::string& suffix) {
    return joinPath(dirName(bundle), "." + baseName(bundle) + suffix);
}

bool underMount(const std::string& path, std::string mount) {
    // The default extraMount is empty and must match nothing; back() on an empty string would also
    // be undefined.
    if (mount.empty()) return false;
    if (mount.back() != '/') mount += '/';
    // The search starts at the mount's closing slash, so a folder directly below it is found: with
    // mount "/m/", "/m/AppTranslocation/x" is searched as "/AppTranslocation/x".
    return hasPrefix(path, mount) && contains(path.substr(mount.size() - 1), "/AppTranslocation/");
}

}  // namespace

std::string bundleOf(const std::string& exe) {
    const std::string macos = dirName(exe);
    const std::string contents = dirName(macos);
    const std::string bundle = dirName(contents);
    if (baseName(macos) != "MacOS" || baseName(contents) != "Contents") return "";
    const std::string name = baseName(bundle);
    // More than four characters are required, so a folder named just ".app" is refused.
    if (name.size() <= 4 || !hasSuffix(name, ".app")) return "";
    if (!isRegularFile(joinPath(contents, "Info.plist"))) return "";
    return bundle;
}

std::string launcherRootFor(const std::string& exe, const std::string& bundle,
                            const std::string& home) {
    if (bundle.empty()) return dirName(exe);
    return joinPath(home, "Library/Application Support/Orrin Vale");
}

std::string stagedBundlePath(const std::string& bundle) {
    return besideBundle(bundle, kStagedSuffix);
}
std::string oldBundlePath(const std::string& bundle) {
    return besideBundle(bundle, kReplacedSuffix);
}
std::string bundleSwapJournal(const std::string& bundle) {
    return besideBundle(bundle, kBundleSwapSuffix);
}

bool translocatedPath(const std::string& path, const std::string& extraMount) {
    const std::string p = cleanPath(path);
    return underMount(p, "/private/var/folders/") || underMount(p, "/var/folders/") ||
           underMount(p, extraMount);
}

std::string bundleUpdateBlocked(const std::string& bundle, const std::string& extraMount) {
    // The system is asked only when the path itself does not give the answer.
    if (translocatedPath(bundle, extraMount) || systemSaysTranslocated(bundle)) {
        return strformat(
            "Orrin Vale runs from a read-only copy the system made of it (%s) because it was "
            "opened where it was downloaded",
            bundle.c_str());
    }
    // The folder counts as well as the bundle, because renaming changes the entries of the folder
    // that holds it.
    for (const std::string& place : {dirName(bundle), bundle}) {
        if (::access(place.c_str(), W_OK) != 0) {
            return strformat("Orrin Vale cannot replace itself in %s (%s)", place.c_str(),
                             errnoReason(errno).c_str());
        }
    }
    return "";
}

Error checkBundle(const std::string& dir, const std::string& exeName) {
    if (!isRegularFile(joinPath(dir, "Contents/Info.plist"))) {
        return errorf(
            "the launcher archive holds no application bundle (%s has no Contents/Info.plist)",
            baseName(dir).c_str());
    }
    const std::string exe = joinPath(dir, "Contents/MacOS/" + exeName);
    struct stat st;
    // Unlike the Info.plist check, lstat refuses a symbolic link even when it leads to a program.
    // The owner's execute bit decides: mode 0755 passes, 0644 fails.
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0100) == 0) {
        return errorf("the launcher archive's bundle has no program at Contents/MacOS/%s",
                      exeName.c_str());
    }
    return {};
}

}  // namespace ov
