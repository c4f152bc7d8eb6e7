#include "rootdir/root_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "rootdir/root_names.h"

namespace ov {
namespace {

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The cause alone, without the "open <path>: " the system error starts with.
std::string reasonOf(const Error& e, const std::string& path) {
    std::string text = e.message();
    for (const std::string& op : {"open " + path + ": ", "lock " + path + ": "}) {
        if (hasPrefix(text, op)) return text.substr(op.size());
    }
    return text;
}

// A wait's length as a player reads it: "a minute", "90 seconds", "250 ms".
std::string spanText(std::chrono::milliseconds span) {
    const long long ms = span.count();
    if (ms == 60000) return "a minute";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

// The other launcher kept the folder past the wait: it may be stopped or hung. Said with who it
// is where the lock file tells, so the player can close it or end it.
Error heldTooLong(const std::string& path, std::chrono::milliseconds waited) {
    const std::string holder = lockHolder(path);
    const std::string who =
        holder.empty() ? "Another launcher" : "Another launcher (" + holder + ")";
    return errorf(
        "%s has held this folder for %s and may be stuck; the game was not updated. Close that "
        "launcher%s and start again to update.",
        who.c_str(), spanText(waited).c_str(),
        holder.empty() ? ""
                       : (", or end " + holder.substr(0, holder.find(" since ")) + ",").c_str());
}

}  // namespace

Result<FileLock> lockRootFolder(const std::string& root,
                                const std::function<void(const std::string&)>& onWait,
                                std::chrono::milliseconds limit) {
    const std::string path = joinPath(root, kRootLockName);
    auto waiting = [onWait, path] {
        logf("%s", kWaitingForRoot);
        const std::string holder = lockHolder(path);
        if (!holder.empty()) logf("The folder is held by %s", holder.c_str());
        if (onWait) onWait(holder);
    };
    Result<FileLock> lock = FileLock::acquire(path, waiting, limit);
    if (!lock && isLink(path) && ::unlink(path.c_str()) == 0) {
        // The lock file is opened without following links; a link there is not ours.
        logf("Removed the symbolic link %s: the lock is kept in a plain file", path.c_str());
        lock = FileLock::acquire(path, waiting, limit);
    }
    if (!lock && lock.error().errnoValue() == ETIMEDOUT) return heldTooLong(path, limit);
    if (!lock) return cannotLock(path, lock.error());
    recordLockHolder(lock->fd(), static_cast<long>(::getpid()));
    return std::move(*lock);
}

Error cannotLock(const std::string& path, const Error& cause) {
    return errorf("Cannot lock %s: %s. Remove it or fix its permissions; the game was not updated.",
                  path.c_str(), reasonOf(cause, path).c_str());
}

void recordLockHolder(int fd, long pid, const char* who, const std::string& more) {
    if (fd < 0) return;
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (::gmtime_r(&now, &utc) != nullptr)
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
    const std::string note =
        std::string(who) + " " + std::to_string(pid) + " since " + when + " UTC\n" + more;
    // Overwritten in place, never renamed: the lock lives on this very file.
    if (::ftruncate(fd, 0) != 0) return;
    (void)!::pwrite(fd, note.data(), note.size(), 0);
}

std::string lockHolder(const std::string& path) {
    Result<std::string> text = readFile(path);
    if (!text) return "";
    const std::string note = trimSpace(*text);
    if (!hasPrefix(note, "pid ") || note.find('\n') != std::string::npos || note.size() > 80)
        return "";
    return "process " + note.substr(4);
}

}  // namespace ov
