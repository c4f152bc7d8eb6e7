#include "archive/unzip.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/fsutil.h"
#include "test_support/temp_dir.h"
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

TEST_F(UnzipTest, DuplicateNamesLaterContentFirstPermissions) {
    ScopedUmask mask(022);
    build({unixFile("dupA", "first", 0755), unixFile("dupB", "second!", 0644)});
    ASSERT_EQ(patchBytes(zipPath(), "dupB", "dupA"), 2);  // local and central header

    ASSERT_FALSE(unzip(zipPath(), out()));
    EXPECT_EQ(tree(out()), std::vector<std::string>{"dupA"});
    EXPECT_EQ(contentOf(out() + "/dupA"), "second!");
    EXPECT_EQ(permOf(out() + "/dupA"), mode_t(0755));
}

TEST_F(UnzipTest, TargetIsNotEmptiedAndExistingFilesAreOverwritten) {
    ASSERT_FALSE(mkdirAll(out(), 0755));
    ASSERT_FALSE(writeFile(out() + "/keep", "old", 0644));
    ASSERT_FALSE(writeFile(out() + "/replace", "old content that is longer", 0644));
    build({unixFile("replace", "new")});

    ASSERT_FALSE(unzip(zipPath(), out()));
    EXPECT_EQ(contentOf(out() + "/keep"), "old");
    EXPECT_EQ(contentOf(out() + "/replace"), "new");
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

// Only stored and deflated data is unpacked, whatever else this libzip could decode.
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
        // A stored entry's two sizes must agree; libzip refuses the entry before reading it.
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

// libzip shows a NUL inside a name as a blank; such names are still passed over, while a name
// with a real blank is unpacked.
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
    EXPECT_EQ(err.message(), "open " + out() + "/taken: is a directory");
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
