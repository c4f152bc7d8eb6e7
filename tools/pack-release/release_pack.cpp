/*
 * Turns a game folder, and optionally a launcher, into a folder of assets to upload. packRelease
 * drives the run: it checks the options, has packGame write the archive and describe it in a
 * manifest, then writes the chunk index, the manifest and the launcher archive, and signs with
 * minisign. The game tree is listed first, then streamed through a ZipWriter, whose written
 * entries supply the manifest's chunk lists. Assets go through AssetFile, so a name appears in the
 * output folder once its bytes are complete. Errors travel up through TRY, and the destructors on
 * the way remove unfinished files.
 */
#include "release_pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "archive_manifest.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "core/target.h"
#include "core/try.h"
#include "core/unique_fd.h"
#include "install/update_plan.h"
#include "release/chunk_index.h"
#include "release/release_assets.h"

// POSIX leaves declaring environ to the program; runMinisign hands it on so minisign sees the same
// environment.
extern char** environ;

namespace ov {

namespace {

// The name inside the launcher archive, whatever the executable is called on disk.
constexpr const char* kLauncherEntry = "orrin-vale-launcher";

using FolderId = std::pair<dev_t, ino_t>;

// The names in a folder, "." and ".." left out, in byte order: the order entries are packed in.
Result<std::vector<std::string>> sortedNames(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return errnoError("open", folder, errno);
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
    // cleared before the loop and saved before closedir, which may change it.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    const int readErr = errno;
    ::closedir(d);
    if (readErr != 0) return errnoError("read", folder, readErr);
    // readdir gives names in whatever order the file system keeps them; sorting makes the order
    // depend on the names alone.
    std::sort(names.begin(), names.end());
    return names;
}

// Appends what lies below root/rel to out, depth first. rel is empty or ends in "/", so "maps/"
// and "a.pak" join to "maps/a.pak". above holds the device and inode of each folder on the path
// from the root down to this one, which is how a loop made by links is found.
Error walk(const std::string& root, const std::string& rel, std::set<FolderId>& above,
           std::vector<TreeEntry>& out) {
    const std::string folder = rel.empty() ? root : joinPath(root, rel);
    Result<std::vector<std::string>> listed = sortedNames(folder);
    if (!listed) return listed.error();
    const std::vector<std::string>& names = *listed;

    for (const std::string& n : names) {
        const std::string name = rel + n;
        const std::string path = folder + "/" + n;
        struct stat st;
        // stat follows links, so a link is packed as the file or folder it leads to, and one that
        // leads nowhere fails here.
        if (::stat(path.c_str(), &st) != 0) return errnoError("stat", path, errno);
        if (S_ISDIR(st.st_mode)) {
            const FolderId id{st.st_dev, st.st_ino};
            // Without this a link such as a/up -> .. would recurse without end.
            if (above.count(id) != 0) {
                return errorf("%s: a link back to a folder it lies in", path.c_str());
            }
            // The folder gets an entry of its own, so an empty one is packed too.
            out.push_back({name + "/", path, true});
            above.insert(id);
            TRY(walk(root, name + "/", above, out));
            // Taken out again once the folder is done: two links side by side to the same folder
            // are no loop, and its content is then listed under both names.
            above.erase(id);
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({name, path, false});
        } else {
            return errorf("%s: neither a file nor a folder", path.c_str());
        }
    }
    return {};
}

// Runs minisign as the publisher would by hand; its prompts (a key with a password asks for
// it) reach the terminal.
Error runMinisign(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"minisign"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must be complete before this loop and must not
    // change until the spawn is over.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks minisign up in PATH and returns the error number itself instead of
    // setting errno. With no file actions given, the child shares this process's standard streams.
    int rc = posix_spawnp(&pid, "minisign", nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return errnoError("run", "minisign", rc);
    int status = 0;
    // A signal can interrupt the wait while minisign still runs, for instance at its prompt; the
    // wait then starts again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errnoError("wait for", "minisign", errno);
    }
    // A child killed by a signal has no exit status, so WIFEXITED is asked before WEXITSTATUS.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Error("minisign failed (see its message above)");
    }
    return {};
}

// The absolute path with links and ".." resolved, so that packRelease can compare two folders as
// text. The path must exist, or realpath fails.
Result<std::string> realPath(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return errnoError("resolve", path, errno);
    return std::string(buf);
}

// Writes an asset under a hidden name beside its final one and renames it into place when
// complete, so a failed run never leaves a half-written asset under a published name.
class AssetFile {
  public:
    // For "game.zip" in "out" the two paths are out/game.zip and out/.game.zip.partial. Both lie
    // in the same folder, so the rename in commit stays within one file system and replaces an
    // older asset in one step.
    AssetFile(const std::string& outDir, const std::string& name)
        : final_(joinPath(outDir, name)), partial_(joinPath(outDir, "." + name + ".partial")) {}
    // Runs on each early return too, so callers need no cleanup of their own. Dropping an
    // AssetFile without commit is also how packGame gets rid of the whole archive once it has been
    // cut into parts.
    ~AssetFile() {
        if (!done_) ::unlink(partial_.c_str());
    }
    const std::string& partial() const { return partial_; }
    // Call it after the partial file is fully written and closed. The signature goes first, so a
    // new asset never stands beside the signature of the old one. If a step fails, done_ stays
    // false and the destructor removes the partial file.
    Error commit() {
        // The old signature is for other bytes.
        if (::unlink((final_ + kSignatureSuffix).c_str()) != 0 && errno != ENOENT) {
            return errnoError("remove", final_ + kSignatureSuffix, errno);
        }
        if (::rename(partial_.c_str(), final_.c_str()) != 0) {
            return errnoError("rename", partial_, errno);
        }
        done_ = true;
        return {};
    }

  private:
    std::string final_, partial_;
    bool done_ = false;
};

// Sums up the archive for people. Entries whose name ends in "/" are folders, the rest files:
// "a/", "a/x" and "b/" give "1 file, 2 folders". back() needs a name that is not empty, which
// ZipWriter's add methods insist on.
std::string gameDetail(const std::vector<WrittenEntry>& written) {
    size_t files = 0, chunked = 0, chunks = 0, stored = 0;
    for (const WrittenEntry& w : written) {
        if (w.name.back() == '/') continue;
        ++files;
        if (w.method == kZipStored) ++stored;
        if (!w.chunks.empty()) {
            ++chunked;
            chunks += w.chunks.size();
        }
    }
    std::string s = groupedCount(files) + (files == 1 ? " file" : " files");
    s += ", " + groupedCount(written.size() - files) + " folders";
    if (chunked > 0) {
        s += ", " + groupedCount(chunked) + " cut into " + groupedCount(chunks) + " chunks";
    }
    if (stored > 0) s += ", " + groupedCount(stored) + " stored";
    return s;
}

// Asks the file system, since neither a signature made by minisign nor a zip's final length is
// known here otherwise.
Result<uint64_t> sizeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError("stat", path, errno);
    return uint64_t(st.st_size);
}

// Removes an asset and its signature from the output folder, when there.
Error removeAsset(const std::string& outDir, const std::string& name) {
    for (const std::string& n : {name, name + kSignatureSuffix}) {
        const std::string path = joinPath(outDir, n);
        // A file that is not there counts as removed, so a signature left without its asset is
        // still cleared away.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return errnoError("remove", path, errno);
    }
    return {};
}

// Removes what an earlier run left of the archive in the other shape (the whole archive, or
// parts from partsKept + 1 on), so the folder holds one game to upload.
Error removeOtherShape(const std::string& outDir, const std::string& name, size_t partsKept) {
    // With partsKept 0 the archive is whole, and packGame's commit is about to replace that name
    // itself.
    if (partsKept > 0) TRY(removeAsset(outDir, name));
    // Parts are numbered without gaps, so the first number with no file ends the search. If the
    // earlier run made 5 parts and this one 3, parts 4 and 5 go with their signatures; with
    // partsKept 0 the search starts at part 1.
    for (size_t n = partsKept + 1; pathExists(joinPath(outDir, partAssetName(name, n))); ++n) {
        TRY(removeAsset(outDir, partAssetName(name, n)));
    }
    return {};
}

// Cuts the finished archive at path into parts of at most partSize bytes, each written as an
// asset of its own, and lists them in the manifest.
Result<std::vector<PackedAsset>> writeParts(const PackOptions& o, const std::string& path,
                                            const std::string& name, FileManifest& m) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return errnoError("open", path, errno);
    std::vector<PackedAsset> out;
    std::vector<char> buf(1 << 16);
    uint64_t at = 0;
    // at is the archive offset where part n starts. An archive of 5,000,000,000 bytes with the
    // default part size gives parts of 2, 2 and 1 billion bytes. partSize must not be 0, or at
    // would never move; packRelease refuses that before it gets here.
    for (size_t n = 1; at < m.archiveSize; ++n) {
        const std::string partName = partAssetName(name, n);
        const uint64_t size = std::min(o.partSize, m.archiveSize - at);
        // Made anew for each part, so a failure removes the partial file of the part in hand.
        AssetFile asset(o.outDir, partName);
        UniqueFd fd(
            ::open(asset.partial().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) return errnoError("create", asset.partial(), errno);
        Sha256 hash;
        for (uint64_t done = 0; done < size;) {
            const size_t want = size_t(std::min<uint64_t>(buf.size(), size - done));
            // pread takes an absolute offset, so the place in the archive follows from at and done
            // alone, and a short read just means another turn of the loop.
            const ssize_t got = ::pread(in.get(), buf.data(), want, off_t(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return errnoError("read", path, errno);
            // The archive was measured before; reading nothing before size is reached means it
            // shrank since, and looping on would never end.
            if (got == 0) return errorf("%s: shorter than it was", path.c_str());
            TRY(hash.update(buf.data(), size_t(got)));
            TRY(writeAll(fd.get(), buf.data(), size_t(got), asset.partial()));
            done += uint64_t(got);
        }
        // Closed by hand rather than by UniqueFd, because close can report a write error that
        // would otherwise be lost, and it has to be known before the part gets its final name.
        if (::close(fd.release()) != 0) return errnoError("close", asset.partial(), errno);
        SHA256Digest d = TRY(hash.finish());
        TRY(asset.commit());
        // The manifest gains its part list here, which is why packGame encodes it after this
        // function returns.
        m.parts.push_back({partName, size, hexDigest(d)});
        out.push_back({partName, size, "part " + std::to_string(n) + " of " + name});
        at += size;
    }
    return out;
}

// Writes the game archive, whole or in parts, and hands the manifest and chunk index back as text
// for packRelease to write. The order matters: describeArchive needs the finished archive, the
// chunks must be added before they are moved to the index, and the parts must be listed before the
// manifest is encoded.
Result<std::vector<PackedAsset>> packGame(const PackOptions& o, const std::string& name,
                                          std::string* manifestText, std::string* chunkIndex) {
    AssetFile asset(o.outDir, name);
    std::vector<WrittenEntry> written = TRY(packTree(o.gameDir, asset.partial(), o.zip));
    // Reads the archive under its partial name but describes it under the final one.
    FileManifest m = TRY(describeArchive(asset.partial(), name));
    m.tag = o.tag;
    TRY(addChunks(m, written));
    TRY(markPlayerFiles(m, o.playerFiles));
    // The chunk lists go to an index of their own, so an update reads only those it needs.
    *chunkIndex = moveChunksToIndex(m, name + kChunkIndexSuffix);
    std::vector<PackedAsset> out;
    // An archive of exactly partSize bytes stays whole.
    if (m.archiveSize > o.partSize) {
        out = TRY(writeParts(o, asset.partial(), name, m));
        // The parts' detail says what the whole holds.
        out.front().detail += "; the archive: " + gameDetail(written);
    }
    *manifestText = encodeManifest(m);
    // Publish nothing the launcher would turn down.
    if (Result<FileManifest> back = decodeManifest(*manifestText); !back) {
        return Error::wrap(name + ": manifest: ", back.error());
    }
    // Comes after the check above, so a manifest that does not decode leaves the other shape from
    // an earlier run where it was.
    TRY(removeOtherShape(o.outDir, name, m.parts.size()));
    // An empty part list means the archive was not cut. When it was, asset is left uncommitted and
    // its destructor deletes the whole archive.
    if (m.parts.empty()) {
        TRY(asset.commit());
        out.push_back(PackedAsset{name, m.archiveSize, gameDetail(written)});
    }
    return out;
}

// Everything below an app bundle, its own folder first, named as the archive names it, in
// byte order. Links stay links: a signed bundle is sealed as it lies on disk.
Error walkBundle(const std::string& path, const std::string& name, ZipWriter& zip) {
    struct stat st;
    // lstat looks at the link itself, where listTree's stat would follow it. It also means the
    // recursion below cannot run in circles through links.
    if (::lstat(path.c_str(), &st) != 0) return errnoError("stat", path, errno);
    // Keeps the file type and the permission, set-id and sticky bits, the form externalAttrs
    // stores in the archive.
    const uint32_t mode = st.st_mode & (S_IFMT | 07777);
    if (S_ISLNK(st.st_mode)) {
        // readlink cuts a long target short without saying so. The spare byte makes that visible:
        // a 10-byte target gets 11 bytes of room, and a result of 11 means the link has grown
        // since lstat.
        std::string target(size_t(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return errnoError("read the link", path, errno);
        if (size_t(n) >= target.size())
            return errorf("%s: changed while it was packed", path.c_str());
        target.resize(size_t(n));
        return zip.addSymlink(name, target, mode);
    }
    if (S_ISREG(st.st_mode)) {
        // O_NOFOLLOW makes the open fail if the file was swapped for a link after lstat.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) return errnoError("open", path, errno);
        return zip.addFile(name, fd.get(), uint64_t(st.st_size), mode, path);
    }
    if (!S_ISDIR(st.st_mode))
        return errorf("%s: neither a file, a folder nor a link", path.c_str());
    // The folder's entry goes in ahead of its content, so its name precedes the names below it.
    TRY(zip.addFolder(name + "/", mode));
    Result<std::vector<std::string>> listed = sortedNames(path);
    if (!listed) return listed.error();
    const std::vector<std::string>& names = *listed;
    for (const std::string& n : names) TRY(walkBundle(path + "/" + n, name + "/" + n, zip));
    return {};
}

// The launcher asset: a bare executable as "orrin-vale-launcher", or an app bundle (a folder
// named NAME.app) as NAME.app/ with everything in it, modes and links as they are.
Result<PackedAsset> packLauncher(const PackOptions& o, const std::string& name) {
    AssetFile asset(o.outDir, name);
    struct stat st;
    // Follows links, so o.launcher may itself be a link to an executable or to a bundle.
    if (::stat(o.launcher.c_str(), &st) != 0) return errnoError("open", o.launcher, errno);
    std::unique_ptr<ZipWriter> zip = TRY(ZipWriter::create(asset.partial(), o.zip));
    std::string detail;
    if (S_ISDIR(st.st_mode)) {
        std::string path = o.launcher;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::string bundle = baseName(path);
        // The length check refuses a folder called just ".app", which has the suffix but no name
        // before it.
        if (bundle.size() <= 4 || !hasSuffix(bundle, ".app")) {
            return errorf("%s: a launcher folder must be an app bundle named NAME.app",
                          o.launcher.c_str());
        }
        TRY(walkBundle(path, bundle, *zip));
        detail = bundle + "/ (" + groupedCount(zip->entries().size()) + " entries)";
    } else {
        UniqueFd fd(::open(o.launcher.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return errnoError("open", o.launcher, errno);
        // Asked again of the open descriptor, so that the size and type are those of the very file
        // that is read, even if the path has changed since the first stat.
        if (::fstat(fd.get(), &st) != 0) return errnoError("stat", o.launcher, errno);
        if (!S_ISREG(st.st_mode)) return errorf("%s: not a file", o.launcher.c_str());
        // The mode is fixed at 0755 instead of taken from disk, so the entry carries its execute
        // bits even when the source file lacks them.
        TRY(zip->addFile(kLauncherEntry, fd.get(), uint64_t(st.st_size), S_IFREG | 0755,
                         o.launcher));
        detail = std::string(kLauncherEntry) + " (0755)";
    }
    // finish writes the zip's directory and closes the file; only then may commit give it its
    // final name.
    TRY(zip->finish());
    TRY(asset.commit());
    const uint64_t size = TRY(sizeOf(joinPath(o.outDir, name)));
    return PackedAsset{name, size, detail};
}

}  // namespace

// Splits the text into leading digits and a unit compared without regard to case. "2GB" gives 2
// and "gb", so 2,000,000,000; "1.5GB" gives 1 and ".5gb", which is no unit, so 0.
uint64_t parseByteCount(std::string_view text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Any number of 19 digits lies below 10^19 and fits in 64 bits (about 1.8 * 10^19), so stoull
    // cannot throw here.
    if (digits == 0 || digits > 19) return 0;
    const uint64_t n = std::stoull(std::string(text.substr(0, digits)));
    const std::string unit = toLowerASCII(text.substr(digits));
    static const std::pair<const char*, uint64_t> kUnits[] = {
        {"", 1},          {"b", 1},         {"kb", 1000},    {"mb", 1000000}, {"gb", 1000000000},
        {"kib", 1 << 10}, {"mib", 1 << 20}, {"gib", 1 << 30}};
    for (const auto& [suffix, scale] : kUnits) {
        if (unit != suffix) continue;
        // Tested by division, since the product itself would wrap around.
        if (n > UINT64_MAX / scale) return 0;
        return n * scale;
    }
    return 0;
}

std::string defaultSystem() { return std::string(kTargetOS) == "darwin" ? "macos" : "linux"; }

Result<std::vector<TreeEntry>> listTree(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return errnoError("stat", dir, errno);
    if (!S_ISDIR(st.st_mode)) return errorf("%s: not a folder", dir.c_str());
    // The root counts as a folder above everything, so a link back to it is caught as well.
    std::set<FolderId> above = {{st.st_dev, st.st_ino}};
    std::vector<TreeEntry> out;
    TRY(walk(dir, "", above, out));
    // Each folder's listing is sorted, but "a/x" must still come after "a-b": sort the names.
    std::sort(out.begin(), out.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
    return out;
}

Error checkPlayerFiles(const std::vector<TreeEntry>& tree, const std::vector<std::string>& patterns,
                       std::string_view os) {
    // Without patterns there is nothing to check, and the stat of each entry is spared.
    if (patterns.empty()) return {};
    // The entries as unpacking installs them, with the bits the archive will give them.
    std::vector<FileTarget> targets;
    // Counts files without folders, to compare with matched, which leaves folders out too.
    size_t files = 0;
    for (const TreeEntry& t : tree) {
        struct stat st;
        if (::stat(t.path.c_str(), &st) != 0) return errnoError("stat", t.path, errno);
        FileTarget f;
        // Folder names lose the "/" that marks them in the archive: "config/" becomes "config".
        f.path = t.dir ? t.name.substr(0, t.name.size() - 1) : t.name;
        f.dir = t.dir;
        f.perm = st.st_mode & 07777;
        files += !t.dir;
        // One target for each tree entry in the same order, which the loop below relies on when it
        // uses i for both lists and compares it with exe.
        targets.push_back(std::move(f));
    }
    // The usual mask, which keeps every execute bit.
    const std::optional<size_t> exe = gameExecutableTarget(targets, os, 022);
    const char* const narrower =
        "name only the files players edit, such as settings.ini or 'config/*.cfg'";
    for (const std::string& pattern : patterns) {
        size_t matched = 0;
        bool matchesExe = false;
        for (size_t i = 0; i < targets.size(); ++i) {
            // With no flags, fnmatch lets "*" match "/" as well: "*.cfg" also takes in
            // "config/deep/a.cfg".
            if (targets[i].dir || ::fnmatch(pattern.c_str(), tree[i].name.c_str(), 0) != 0)
                continue;
            ++matched;
            matchesExe = matchesExe || (exe && *exe == i);
        }
        // A pattern that marks nothing is most likely a typo that would leave settings unguarded.
        if (matched == 0) return errorf("--player-file %s matches no file", pattern.c_str());
        // The player's files are never repaired: marking all of them, or the game's executable,
        // would leave a damaged game broken for good.
        if (matched == files) {
            // Reached after the check for no match, so files is at least 1. It precedes the
            // executable check because it is the wider mistake, and it names the executable when
            // one was found.
            return errorf(
                "--player-file %s matches every file of the game (%zu)%s; %s", pattern.c_str(),
                files,
                exe ? (", its executable " + targets[*exe].path + " among them").c_str() : "",
                narrower);
        }
        if (matchesExe) {
            return errorf(
                "--player-file %s matches the game's executable %s, which the launcher must "
                "always be able to repair; %s",
                pattern.c_str(), targets[*exe].path.c_str(), narrower);
        }
    }
    return {};
}

// Sets playerFile on entries matched by at least one pattern, with the same fnmatch flags as
// checkPlayerFiles so both agree on what a pattern covers. Entries without a digest are passed
// over and do not count as a match.
Error markPlayerFiles(FileManifest& manifest, const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        bool matched = false;
        for (ManifestEntry& e : manifest.entries) {
            if (e.sha256.empty() || ::fnmatch(pattern.c_str(), e.name.c_str(), 0) != 0) continue;
            e.playerFile = true;
            matched = true;
        }
        // A pattern that marks nothing is most likely a typo that would leave settings unguarded.
        if (!matched) return errorf("--player-file %s matches no file", pattern.c_str());
    }
    return {};
}

Result<std::vector<WrittenEntry>> packTree(const std::string& dir, const std::string& archivePath,
                                           const ZipWriterOptions& options) {
    std::vector<TreeEntry> tree = TRY(listTree(dir));
    // A folder without any entry is an error rather than an empty archive.
    if (tree.empty()) return errorf("%s: nothing to pack", dir.c_str());
    std::unique_ptr<ZipWriter> zip = TRY(ZipWriter::create(archivePath, options));
    for (const TreeEntry& t : tree) {
        // Folders are opened as well, though just to read their mode from the descriptor. Opening
        // follows links, in keeping with listTree.
        UniqueFd fd(::open(t.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return errnoError("open", t.path, errno);
        struct stat st;
        // Size and mode come from the open file, not from the time of listing. addFile then fails
        // if the content does not have this size.
        if (::fstat(fd.get(), &st) != 0) return errnoError("stat", t.path, errno);
        const uint32_t mode = st.st_mode & (S_IFMT | 07777);
        if (t.dir) {
            TRY(zip->addFolder(t.name, mode));
        } else {
            TRY(zip->addFile(t.name, fd.get(), uint64_t(st.st_size), mode, t.path));
        }
    }
    TRY(zip->finish());
    return zip->entries();
}

// Checks come first, so that a wrong option is reported before the long packing. The returned list
// is in the order of writing: the archive or its parts, the chunk index if there is one, the
// manifest, the launcher, then the signatures.
Result<std::vector<PackedAsset>> packRelease(const PackOptions& o) {
    if (o.system != "macos" && o.system != "linux") {
        return errorf("unknown system %s (macos or linux)", o.system.c_str());
    }
    if (!o.arch.empty() && o.system != "macos") return Error("--arch is for macOS only");
    if (!o.arch.empty() && o.arch != "amd64" && o.arch != "arm64") {
        return errorf("unknown processor %s (amd64 or arm64)", o.arch.c_str());
    }
    if (!o.signDir.empty() && !pathExists(joinPath(o.signDir, "minisign.key"))) {
        return errorf("%s holds no minisign.key", o.signDir.c_str());
    }
    // Has to precede realPath below, which fails on a folder that does not exist.
    TRY(mkdirAll(o.outDir, 0755));
    const std::string game = TRY(realPath(o.gameDir));
    const std::string out = TRY(realPath(o.outDir));
    // An output folder inside the game would end up in the archive. The added "/" keeps a
    // neighbour apart: /games/ov-out begins with /games/ov but does not lie in it.
    if (out == game || hasPrefix(out, game + "/")) {
        return Error("the output folder lies inside the game folder");
    }
    const std::string os = o.system == "macos" ? "darwin" : "linux";
    const AssetNames names = assetNames(os, o.arch.empty() ? "amd64" : o.arch);
    // Before the packing, which takes long for a large game.
    if (!o.playerFiles.empty()) {
        const std::vector<TreeEntry> tree = TRY(listTree(o.gameDir));
        TRY(checkPlayerFiles(tree, o.playerFiles, os));
    }

    std::vector<PackedAsset> assets;
    std::string manifest, chunkIndex;
    if (o.partSize == 0) return Error("the part size must be at least one byte");
    assets = TRY(packGame(o, names.game, &manifest, &chunkIndex));
    const std::string manifestName = manifestAssetName(names.game);
    const std::string indexName = names.game + kChunkIndexSuffix;
    // Writes a small text asset through AssetFile and adds it to the list, used for the chunk
    // index and the manifest.
    auto writeAsset = [&](const std::string& name, const std::string& text,
                          const std::string& detail) -> Error {
        AssetFile asset(o.outDir, name);
        TRY(writeFile(asset.partial(), text, 0644));
        TRY(asset.commit());
        assets.push_back({name, text.size(), detail});
        return {};
    };
    // The index first: a manifest is never published without the lists it points to.
    if (!chunkIndex.empty()) {
        TRY(writeAsset(indexName, chunkIndex, "chunk lists of " + names.game));
    } else if (::unlink(joinPath(o.outDir, indexName).c_str()) != 0 && errno != ENOENT) {
        return errnoError("remove", joinPath(o.outDir, indexName), errno);
    }
    TRY(writeAsset(manifestName, manifest, "file manifest of " + names.game));
    if (!o.launcher.empty()) assets.push_back(TRY(packLauncher(o, names.launcher)));

    if (!o.signDir.empty()) {
        const std::string key = joinPath(o.signDir, "minisign.key");
        // The loop appends signatures to assets, so the count is taken beforehand; otherwise it
        // would go on to sign the signatures.
        const size_t unsigned_ = assets.size();
        for (size_t i = 0; i < unsigned_; ++i) {
            // The chunk index needs none: the signed manifest lists the digest of every slice.
            if (assets[i].name == indexName) continue;
            const std::string path = joinPath(o.outDir, assets[i].name);
            const std::string sig = path + kSignatureSuffix;
            // With the tag "v1.2" and an asset "game.zip" this reads "orrin-vale v1.2 game.zip".
            // minisign signs the trusted comment along with the file, which ties the signature to
            // the asset's name.
            const std::string comment =
                "orrin-vale " + (o.tag.empty() ? "" : o.tag + " ") + assets[i].name;
            // minisign runs once for each asset, so a key with a password asks for it each time.
            TRY(runMinisign({"-S", "-s", key, "-m", path, "-x", sig, "-t", comment}));
            const uint64_t size = TRY(sizeOf(sig));
            assets.push_back(
                {assets[i].name + kSignatureSuffix, size, "signature of " + assets[i].name});
        }
    }
    return assets;
}

std::string manyAssetsWarning(const std::vector<PackedAsset>& assets) {
    // 300 assets still give no warning, 301 do. Signatures count, as they are in the list too.
    if (assets.size() <= kManyAssets) return "";
    return strformat(
        "%s assets: a launcher sends a request for every part it reads, and release services cap "
        "the assets of a release; a larger --part-size makes fewer parts",
        groupedCount(assets.size()).c_str());
}

}  // namespace ov
