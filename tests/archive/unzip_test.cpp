#include "archive/unzip.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fsutil.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"
#include "test_support/zip_builder.h"

namespace ov {
namespace {

using testing::buildZip;
using testing::patchBytes;
using testing::unixDir;
using testing::unixFile;
using testing::ZipEntry;

// Every path below root (relative, "/"-separated), folders marked with a trailing "/".
void listTree(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    DIR* d = ::opendir((root + "/" + rel).c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back(child + "/");
            listTree(root, child, out);
        } else {
            out.push_back(child);
        }
    }
    ::closedir(d);
}

std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    listTree(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

mode_t permOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return mode_t(-1);
    return st.st_mode & 07777;
}

std::string contentOf(const std::string& path) {
    Result<std::string> r = readFile(path);
    return r ? *r : "<unreadable>";
}

// Sets the file-creation mask for one test and puts the old one back.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

class UnzipTest : public ::testing::Test {
  protected:
    std::string zipPath() const { return dir.path() + "/in.zip"; }
    std::string out() const { return dir.path() + "/out"; }
    void build(const std::vector<ZipEntry>& entries) {
        ASSERT_EQ(buildZip(zipPath(), entries), "");
    }

    TempDir dir;
};

TEST_F(UnzipTest, UnpacksNestedTreeWithDeflatedAndStoredData) {
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) % 251);
    ZipEntry stored = unixFile("top/stored.bin", "stored bytes");
    stored.store = true;
    build({unixDir("top/"), unixFile("top/sub/big.bin", big), stored, unixFile("empty", "")});

    ASSERT_FALSE(unzip(zipPath(), out()));
    EXPECT_EQ(tree(out()), (std::vector<std::string>{"empty", "top/", "top/stored.bin", "top/sub/",
                                                     "top/sub/big.bin"}));
    EXPECT_EQ(contentOf(out() + "/top/sub/big.bin"), big);
    EXPECT_EQ(contentOf(out() + "/top/stored.bin"), "stored bytes");
    EXPECT_EQ(contentOf(out() + "/empty"), "");
}

// A long run of one byte deflates to a few bits per 258 bytes, so the entry's last compressed
// bytes are all taken in while their output is still more than one 256 KiB piece can hold.
TEST_F(UnzipTest, DeflatedRunsEndingJustPastAnOutputPieceUnpackWhole) {
    std::vector<ZipEntry> entries;
    for (size_t past : {30, 100, 240}) {
        entries.push_back(
            unixFile("run" + std::to_string(past), std::string((256 << 10) + past, 'a')));
    }
    build(entries);

    Error err = unzip(zipPath(), out());
    ASSERT_FALSE(err) << err.message();
    for (const ZipEntry& e : entries)
        EXPECT_TRUE(contentOf(out() + "/" + e.name) == e.data) << e.name;
}

// Hostile names must never put anything outside the target; harmless spellings still land inside.
TEST_F(UnzipTest, EntryNamesAreConfinedToTarget) {
    build({
        unixFile("../evil", "x"),
        unixFile("a/../../evil", "x"),
        unixFile("..data", "x"),
        unixFile("../../../../../../tmp/ov-evil-abs", "x"),
        unixFile("C:/x", "x"),
        unixFile("a:b", "x"),
        unixFile(".", "x"),
        unixFile("/abs/file", "abs"),
        unixFile("a/./b//c", "abc"),
        unixFile("a\\..\\b", "backslash"),
        unixFile("x/../kept", "kept"),
        unixFile("ok.txt", "ok"),
    });

    ASSERT_FALSE(unzip(zipPath(), out()));
    EXPECT_EQ(tree(dir.path()),
              (std::vector<std::string>{"in.zip", "out/", "out/a/", "out/a/b/", "out/a/b/c",
                                        "out/a\\..\\b", "out/abs/", "out/abs/file", "out/kept",
                                        "out/ok.txt"}));
    EXPECT_EQ(contentOf(out() + "/abs/file"), "abs");
    EXPECT_EQ(contentOf(out() + "/a/b/c"), "abc");
    EXPECT_EQ(contentOf(out() + "/a\\..\\b"), "backslash");
    EXPECT_FALSE(pathExists("/tmp/ov-evil-abs"));
}

TEST_F(UnzipTest, FileModesFollowMakerSystemUnderTheMask) {
    ScopedUmask mask(022);
    ZipEntry dosPlain{"dos-plain", "d", testing::kMadeByMSDOS, 0x20};
    ZipEntry dosReadOnly{"dos-ro", "d", testing::kMadeByMSDOS, 0x21};
    ZipEntry ntfsReadOnly{"ntfs-ro", "d", 11, 0x01};
    ZipEntry vfat{"vfat", "d", 14, 0x00};
    ZipEntry osx{"osx", "d", testing::kMadeByOSX, S_IFREG | 0750};
    ZipEntry other{"other-system", "d", 6, S_IFREG | 0755};  // attribute meaning unknown: no bits
    ZipEntry dosDir{"dos-dir", "", testing::kMadeByMSDOS, 0x10};
    ZipEntry unixDirNoSlash{"unix-dir", "", testing::kMadeByUnix, S_IFDIR | 0700};
    build({unixFile("exec", "e", 0755), unixFile("plain", "p", 0644), unixFile("group", "g", 0775),
           unixFile("private", "p", 0600), dosPlain, dosReadOnly, ntfsReadOnly, vfat, osx, other,
           unixDir("dir700/", 0700), dosDir, unixDirNoSlash,
           // Set-user-id, set-group-id and sticky bits never reach the disk.
           unixFile("setuid", "s", 04755), unixFile("setgid", "s", 02755),
           unixFile("sticky", "s", 01777), unixFile("all-special", "s", 07777)});

    ASSERT_FALSE(unzip(zipPath(), out()));
    const std::map<std::string, mode_t> want = {
        {"exec", 0755},        {"plain", 0644},     {"group", 0755},   {"private", 0600},
        {"dos-plain", 0644},   {"dos-ro", 0444},    {"ntfs-ro", 0444}, {"vfat", 0644},
        {"osx", 0750},         {"other-system", 0}, {"dir700", 0755},  {"dos-dir", 0755},
        {"unix-dir", 0755},    {"setuid", 0755},    {"setgid", 0755},  {"sticky", 0755},
        {"all-special", 0755},
    };
    for (const auto& [name, perm] : want) {
        EXPECT_EQ(permOf(out() + "/" + name), perm) << name;
    }
    EXPECT_TRUE(isDirectory(out() + "/dos-dir"));
    EXPECT_TRUE(isDirectory(out() + "/unix-dir"));
}

TEST_F(UnzipTest, SymbolicLinkEntryBecomesFileHoldingTarget) {
    build({{"App.app/Contents/link", "Contents/MacOS/x", testing::kMadeByUnix, S_IFLNK | 0777}});

    ASSERT_FALSE(unzip(zipPath(), out()));
    struct stat st;
    ASSERT_EQ(::lstat((out() + "/App.app/Contents/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(contentOf(out() + "/App.app/Contents/link"), "Contents/MacOS/x");
}

TEST_F(UnzipTest, MissingFolderEntryIsCreatedWith0755) {
    ScopedUmask mask(022);
    build({unixFile("dir/sub/f", "f")});

    ASSERT_FALSE(unzip(zipPath(), out()));
    EXPECT_EQ(permOf(out() + "/dir"), mode_t(0755));
    EXPECT_EQ(permOf(out() + "/dir/sub"), mode_t(0755));
    EXPECT_EQ(contentOf(out() + "/dir/sub/f"), "f");
}

// A file and a folder on one path, or two spellings of one file where names ignore case, would
// leave the result to the order of unpacking: such an archive is refused before anything is
// written.
TEST_F(UnzipTest, EntriesClaimingOnePathAreRefused) {
    const struct {
        const char* label;
        std::vector<ZipEntry> entries;
        const char* clash;  // nullptr: unpacks
    } cases[] = {
        {"file where a folder goes", {unixFile("a", "1"), unixFile("a/b", "2")}, "a"},
        {"folder where a file goes", {unixDir("a/"), unixFile("a", "2")}, "a"},
        {"folder named twice", {unixDir("a/"), unixDir("a/./"), unixFile("a/b", "2")}, nullptr},
        {"names differing in case",
         {unixFile("Data/Level", "1"), unixFile("data/level", "2")},
         kNamesIgnoreCase ? "data" : nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        build(c.entries);
        const std::string target = out() + "-" + std::to_string(&c - cases);
        Error err = unzip(zipPath(), target);
        if (c.clash == nullptr) {
            EXPECT_FALSE(err) << err.message();
            continue;
        }
        EXPECT_EQ(err.message(), std::string("zip: two entries unpack to ") + c.clash);
        EXPECT_FALSE(pathExists(target));
    }
}

// A name given more than once is one file, as if each entry had been written over the one before:
// the last one's content with the first one's permission bits.
TEST_F(UnzipTest, RepeatedNamesLeaveTheLastContentWithTheFirstMode) {
    ScopedUmask mask(022);
    const struct {
        const char* label;
        std::vector<ZipEntry> entries;
        bool sameName;  // the last entry's name is made the first one's
    } cases[] = {
        {"the same name",
         {unixFile("dup/same.txt", "first", 0755), unixFile("keep", "k"),
          unixFile("dup/samX.txt", "second", 0600)},
         true},
        {"spelled differently",
         {unixFile("dup/same.txt", "first", 0755), unixFile("keep", "k"),
          unixFile("dup//./same.txt", "second", 0600)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        build(c.entries);
        if (c.sameName) {
            ASSERT_EQ(patchBytes(zipPath(), "samX", "same"), 2);
        }
        const std::string target = out() + "-" + std::to_string(&c - cases);
        std::vector<UnpackedFile> written;
        Error err = unzip(zipPath(), target, &written);
        ASSERT_FALSE(err) << err.message();
        EXPECT_EQ(tree(target), (std::vector<std::string>{"dup/", "dup/same.txt", "keep"}));
        EXPECT_EQ(contentOf(target + "/dup/same.txt"), "second");
        EXPECT_EQ(permOf(target + "/dup/same.txt"), mode_t(0755));
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[1].path, "dup/same.txt");
        EXPECT_EQ(written[1].sha256, testing::sha256Of("second"));
        Result<uint64_t> size = unpackedSize(zipPath());
        ASSERT_TRUE(size.ok()) << size.error().message();
        EXPECT_EQ(*size, 7u);
    }
}

TEST(PathCollisions, CaseCountsOnlyWhereTheFileSystemTellsItApart) {
    const std::vector<UnpackPath> paths = {{"Game.app/Contents/MacOS/Game", false},
                                           {"Game.app/contents/Info.plist", false},
                                           {"README", false},
                                           {"readme", false}};
    EXPECT_EQ(firstCollision(paths, false), "");
    // Folders differing in case are one folder there, which both entries may share.
    EXPECT_EQ(firstCollision(paths, true), "readme");
    EXPECT_EQ(firstCollision({{"a/B", false}, {"A/b/c", false}}, true), "A/b");
    EXPECT_EQ(firstCollision({{"a/B", false}, {"A/b/c", false}}, false), "");
    // The same file twice is a collision unless the caller writes repeats over each other; two
    // spellings of it never are one.
    EXPECT_EQ(firstCollision({{"a/b", false}, {"a/b", false}}, false), "a/b");
    EXPECT_EQ(firstCollision({{"a/b", false}, {"a/b", false}}, false, true), "");
    EXPECT_EQ(firstCollision({{"a/b", false}, {"A/b", false}}, true, true), "A/b");
    EXPECT_EQ(pathKey("Data/Level.TXT", true), "data/level.txt");
    EXPECT_EQ(pathKey("Data/Level.TXT", false), "Data/Level.TXT");
}

// Nothing that already exists in the target is opened for writing, so a hard link there to a
// file elsewhere cannot carry the archive's bytes into that file.
TEST_F(UnzipTest, ExistingNamesAreNeverWrittenThrough) {
    const std::string installed = dir.path() + "/installed";
    ASSERT_FALSE(writeFile(installed, "installed bytes", 0755));
    ASSERT_FALSE(mkdirAll(out(), 0755));
    ASSERT_EQ(::link(installed.c_str(), (out() + "/game").c_str()), 0);
    ASSERT_EQ(::symlink(installed.c_str(), (out() + "/link").c_str()), 0);
    for (const char* name : {"game", "link"}) {
        SCOPED_TRACE(name);
        build({unixFile("first", "1"), unixFile(name, "attacker bytes", 0755)});
        Error err = unzip(zipPath(), out());
        EXPECT_EQ(err.message(), "open " + out() + "/" + name + ": file exists");
        EXPECT_EQ(contentOf(installed), "installed bytes");
        ASSERT_FALSE(removeAll(out() + "/first"));
    }
}

TEST_F(UnzipTest, TargetIsNotEmptied) {
    ASSERT_FALSE(mkdirAll(out(), 0755));
    ASSERT_FALSE(writeFile(out() + "/keep", "old", 0644));
    build({unixFile("new", "new")});

    ASSERT_FALSE(unzip(zipPath(), out()));
    EXPECT_EQ(contentOf(out() + "/keep"), "old");
    EXPECT_EQ(contentOf(out() + "/new"), "new");
}

TEST_F(UnzipTest, RelativeTargetIsResolvedAgainstWorkingFolder) {
    build({unixFile("f", "rel")});
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Error err = unzip("in.zip", "./rel/../out2");
    ASSERT_EQ(::chdir(cwd), 0);

    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(contentOf(dir.path() + "/out2/f"), "rel");
}

// The first failure stops extraction: what came before stays, nothing after is written.
TEST_F(UnzipTest, DamagedEntryStopsAfterEarlierEntries) {
    ZipEntry damaged = unixFile("three", "DAMAGE-ME-PLEASE");
    damaged.store = true;
    build({unixFile("one", "1"), unixFile("two", "2"), damaged, unixFile("four", "4")});
    ASSERT_EQ(patchBytes(zipPath(), "DAMAGE-ME-PLEASE", "DAMAGE-ME-PLEASX"), 1);

    Error err = unzip(zipPath(), out());
    EXPECT_EQ(err.message(), "zip: checksum error");
    EXPECT_EQ(tree(out()), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(contentOf(out() + "/three"), "DAMAGE-ME-PLEASX");
}

// Sets a little-endian field of the first entry's local header (at localOffset) and central
// directory record (at centralOffset).
void setHeaderField(const std::string& path, size_t localOffset, size_t centralOffset,
                    uint64_t value, int width) {
    Result<std::string> data = readFile(path);
    ASSERT_TRUE(data.ok());
    std::string& s = *data;
    const std::pair<std::string, size_t> headers[] = {
        {std::string("PK\x03\x04", 4), localOffset}, {std::string("PK\x01\x02", 4), centralOffset}};
    for (const auto& [sig, offset] : headers) {
        size_t at = s.find(sig);
        ASSERT_NE(at, std::string::npos);
        for (int i = 0; i < width; ++i) s[at + offset + i] = char((value >> (8 * i)) & 0xff);
    }
    ASSERT_FALSE(writeFile(path, s, 0644));
}
void setMethod(const std::string& path, uint16_t method) { setHeaderField(path, 8, 10, method, 2); }
void setDeclaredSize(const std::string& path, uint32_t size) {
    setHeaderField(path, 22, 24, size, 4);
}

TEST_F(UnzipTest, FailuresAreReportedInTheLauncherWords) {
    ASSERT_FALSE(writeFile(zipPath(), "this is plain text, not an archive\n", 0644));
    EXPECT_EQ(unzip(zipPath(), dir.path() + "/out-text").message(), "zip: not a valid zip file");
    EXPECT_FALSE(pathExists(dir.path() + "/out-text"));

    Error missing = unzip(dir.path() + "/absent.zip", dir.path() + "/out-missing");
    EXPECT_EQ(missing.message(), "open " + dir.path() + "/absent.zip: no such file or directory");
    EXPECT_FALSE(pathExists(dir.path() + "/out-missing"));
}

// Only stored and deflated data is unpacked, whatever else other readers could decode.
TEST_F(UnzipTest, OnlyStoredAndDeflatedMethodsAreUnpacked) {
    const struct {
        uint16_t method;
        const char* want;  // "" for success
    } cases[] = {
        {0, ""},
        {1, "zip: unsupported compression algorithm"},   // shrunk
        {12, "zip: unsupported compression algorithm"},  // bzip2
        {14, "zip: unsupported compression algorithm"},  // LZMA
        {93, "zip: unsupported compression algorithm"},  // zstd
        {95, "zip: unsupported compression algorithm"},  // xz
        {97, "zip: unsupported compression algorithm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        ZipEntry stored = unixFile("dir/f", "data");
        stored.store = true;
        build({stored});
        setMethod(zipPath(), c.method);
        const std::string target = out() + std::to_string(c.method);
        EXPECT_EQ(unzip(zipPath(), target).message(), c.want);
        EXPECT_EQ(pathExists(target + "/dir/f"), *c.want == '\0');
    }
}

// Each entry's data must be exactly as long as the entry declares, even where the checksum fits:
// longer data stops where it passes the declared size, shorter data fails at its end.
TEST_F(UnzipTest, DataMustMatchItsDeclaredSize) {
    const std::string longData(100000, 'L');
    const std::string shortData(90, 'S');
    const struct {
        const char* name;
        std::string data;
        bool store;
        uint32_t declared;
        const char* want;
    } cases[] = {
        {"stored longer", longData, true, 10, "zip: not a valid zip file"},
        {"deflated longer", longData, false, 10, "zip: not a valid zip file"},
        // A stored entry's two sizes must agree; it is refused once its data is read.
        {"stored shorter", shortData, true, 0xfffffffe, "zip: not a valid zip file"},
        {"deflated shorter", shortData, false, 0xfffffffe, "unexpected EOF"},
        {"deflated one short", shortData, false, 91, "unexpected EOF"},
        {"deflated one long", shortData, false, 89, "zip: not a valid zip file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZipEntry e = unixFile("f", c.data);
        e.store = c.store;
        build({e, unixFile("after", "never written")});
        const std::string target = out() + "-" + std::to_string(&c - cases);
        setDeclaredSize(zipPath(), c.declared);

        EXPECT_EQ(unzip(zipPath(), target).message(), c.want);
        // What was written before the failure stays; nothing after it is written.
        const std::string got = contentOf(target + "/f");
        EXPECT_LE(got.size(), std::min<size_t>(c.data.size(), c.declared));
        EXPECT_EQ(got, c.data.substr(0, got.size()));
        if (c.declared < c.data.size()) {
            EXPECT_EQ(got.size(), c.declared);
        }
        EXPECT_FALSE(pathExists(target + "/after"));
    }
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}
void setLe(std::string& s, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

// Bytes that one reader could take for one archive and another reader for another are refused as
// a whole, before anything is written: the directory read is the only one there is. An archive
// stored inside the archive (a mod pack, a .jar) is no second reading: its end record is part of
// an entry's data, and every reader finds the outer one last.
TEST_F(UnzipTest, ArchivesWithASecondReadingAreRefused) {
    ZipEntry first = unixFile("first", std::string(40, 'A'));
    first.store = true;
    build({first, unixFile("second", "second entry"), unixFile("third", "third entry")});
    Result<std::string> read = readFile(zipPath());
    ASSERT_TRUE(read);
    const std::string good = *read;
    const size_t end = good.rfind(std::string("PK\5\6", 4));
    const size_t dirAt = le32(good, end + 16);
    const size_t second = good.find(std::string("PK\1\2", 4), dirAt + 1);  // its record

    const std::string innerPath = dir.path() + "/inner.zip";
    ASSERT_EQ(buildZip(innerPath, {unixFile("pack/a.txt", "inner a"), unixFile("pack/b", "b")}),
              "");
    const std::string inner = contentOf(innerPath);
    // The archive with inner stored as mods/pack.jar, followed by the entries after.
    auto holdingInner = [&](std::vector<ZipEntry> after) {
        const std::string outer = dir.path() + "/outer.zip";
        ZipEntry jar = unixFile("mods/pack.jar", inner);
        jar.store = true;
        std::vector<ZipEntry> entries = {unixFile("game", "game bytes", 0755), jar};
        entries.insert(entries.end(), after.begin(), after.end());
        EXPECT_EQ(buildZip(outer, entries), "");
        return contentOf(outer);
    };
    // The first entry's data made to end before the end record it holds: the record then lies
    // between two entries.
    auto recordAfterData = [&](std::string& z) {
        const std::string head = "head";
        ZipEntry holder = unixFile("first", head + good.substr(end, 22));
        holder.store = true;
        const std::string outer = dir.path() + "/after-data.zip";
        ASSERT_EQ(buildZip(outer, {holder, unixFile("second", "second entry")}), "");
        z = contentOf(outer);
        const uint32_t crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(head.data()), 4));
        const size_t local = z.find(std::string("PK\3\4", 4));
        const size_t central = z.find(std::string("PK\1\2", 4));
        for (size_t at : {local + 14, central + 16}) {
            setLe(z, at, crc, 4);
            setLe(z, at + 4, head.size(), 4);
            setLe(z, at + 8, head.size(), 4);
        }
    };

    const struct {
        const char* label;
        std::function<void(std::string&)> spoil;
        const char* why;  // nullptr: the archive must unpack
    } cases[] = {
        {"an inner archive as the last entry", [&](std::string& z) { z = holdingInner({}); },
         nullptr},
        {"an inner archive in the last 64 KiB, before others",
         [&](std::string& z) {
             z = holdingInner(
                 {unixFile("readme.txt", std::string(30000, 'r')), unixFile("z-last", "last")});
         },
         nullptr},
        {"an end record between two entries", recordAfterData, "more than one end record"},
        {"a second end record in the comment",
         [&](std::string& z) {
             setLe(z, end + 20, 22, 2);
             z += good.substr(end, 22);
         },
         "more than one end record"},
        {"a second directory before the end record",
         [&](std::string& z) { z.insert(end, good.substr(dirAt, end - dirAt)); },
         "central directory does not end at its end record"},
        {"two records for one local header", [&](std::string& z) { setLe(z, second + 42, 0, 4); },
         "entries overlap"},
        {"data running into the next entry",
         [&](std::string& z) {
             setLe(z, dirAt + 20, 60, 4);
             setLe(z, dirAt + 24, 60, 4);
         },
         "entry data overlaps what follows it"},
        {"an entry inside the directory", [&](std::string& z) { setLe(z, second + 42, dirAt, 4); },
         "entry outside the archive"},
        {"a local header naming another file", [&](std::string& z) { z[30] = 'F'; },
         "local header differs from its directory record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string z = good;
        c.spoil(z);
        ASSERT_FALSE(writeFile(zipPath(), z, 0644));
        const std::string target = out() + "-" + std::to_string(&c - cases);
        Error err = unzip(zipPath(), target);
        if (c.why == nullptr) {
            ASSERT_FALSE(err) << err.message();
            EXPECT_EQ(contentOf(target + "/mods/pack.jar"), inner);
            EXPECT_EQ(contentOf(target + "/game"), "game bytes");
            continue;
        }
        EXPECT_EQ(err.message(), std::string("zip: not a valid zip file (") + c.why + ")");
        EXPECT_FALSE(pathExists(target));
    }
    ASSERT_FALSE(writeFile(zipPath(), good, 0644));
    EXPECT_FALSE(unzip(zipPath(), out()));
}

TEST_F(UnzipTest, UnpackedSizeAddsTheDeclaredSizes) {
    build({unixDir("d/"), unixFile("d/a", std::string(300000, 'a')), unixFile("b", "12345")});
    Result<uint64_t> size = unpackedSize(zipPath());
    ASSERT_TRUE(size.ok()) << size.error().message();
    EXPECT_EQ(*size, 300005u);

    ZipEntry lying = unixFile("f", "tiny");
    lying.store = true;
    build({lying});
    setDeclaredSize(zipPath(), 0xfffffffe);
    size = unpackedSize(zipPath());
    ASSERT_TRUE(size.ok()) << size.error().message();
    EXPECT_EQ(*size, 0xfffffffeu);

    ASSERT_FALSE(writeFile(zipPath(), "not an archive", 0644));
    EXPECT_EQ(unpackedSize(zipPath()).error().message(), "zip: not a valid zip file");
}

// A NUL inside a name would cut it short for the system's calls; such names are passed over, while
// a name with a real blank is unpacked.
TEST_F(UnzipTest, NamesHoldingNulArePassedOver) {
    build({unixFile("nul_here", "x"), unixFile("dir/nul_too", "x"), unixFile("a b", "blank"),
           unixFile("nul_", "x"), unixFile("ok", "ok")});
    ASSERT_EQ(patchBytes(zipPath(), "nul_", std::string("nul\0", 4)), 6);

    ASSERT_FALSE(unzip(zipPath(), out()));
    EXPECT_EQ(tree(out()), (std::vector<std::string>{"a b", "ok"}));
    EXPECT_EQ(contentOf(out() + "/a b"), "blank");
}

TEST_F(UnzipTest, DestinationThatIsAFolderFails) {
    ASSERT_FALSE(mkdirAll(out() + "/taken", 0755));
    build({unixFile("taken", "x"), unixFile("later", "y")});

    Error err = unzip(zipPath(), out());
    EXPECT_EQ(err.message(), "open " + out() + "/taken: file exists");
    EXPECT_FALSE(pathExists(out() + "/later"));
}

TEST_F(UnzipTest, ParentThatIsAFileFails) {
    ASSERT_FALSE(mkdirAll(out(), 0755));
    ASSERT_FALSE(writeFile(out() + "/plainfile", "x", 0644));
    build({unixFile("plainfile/child", "y")});

    Error err = unzip(zipPath(), out());
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(out() + "/plainfile"), std::string::npos) << err.message();
}

// Archives made by the ordinary zip tool, also with its 64-bit records forced: executable bits
// and a stored link survive as the rules say.
TEST_F(UnzipTest, ArchiveFromZipCommand) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip command not installed";
    ScopedUmask mask(022);
    const std::string src = dir.path() + "/src";
    ASSERT_FALSE(mkdirAll(src + "/Game.app/Contents/MacOS", 0755));
    ASSERT_FALSE(writeFile(src + "/Game.app/Contents/MacOS/game", "#!/bin/sh\n", 0755));
    ASSERT_FALSE(writeFile(src + "/readme.txt", "hello", 0644));
    ASSERT_EQ(::symlink("Game.app/Contents/MacOS/game", (src + "/run").c_str()), 0);
    for (const std::string flags : {"-qry", "-qry -fz"}) {
        SCOPED_TRACE(flags);
        const std::string archive = dir.path() + "/tool" + std::to_string(flags.size()) + ".zip";
        const std::string target = archive + ".out";
        const std::string cmd = "cd '" + src + "' && zip " + flags + " '" + archive + "' .";
        ASSERT_EQ(std::system(cmd.c_str()), 0);

        ASSERT_FALSE(unzip(archive, target));
        EXPECT_EQ(permOf(target + "/Game.app/Contents/MacOS/game"), mode_t(0755));
        EXPECT_EQ(permOf(target + "/readme.txt"), mode_t(0644));
        EXPECT_EQ(contentOf(target + "/Game.app/Contents/MacOS/game"), "#!/bin/sh\n");
        struct stat st;
        ASSERT_EQ(::lstat((target + "/run").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(contentOf(target + "/run"), "Game.app/Contents/MacOS/game");
    }
}

}  // namespace
}  // namespace ov
