// Game archives as publishers' tools really write them install: a game that ships a zip of its
// own (a mod pack, a .jar; stored, since it does not compress) as its last file, so the inner
// archive's end record lies in the outer one's last 64 KiB; and a Python-made archive that names
// a file twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/chunker.h"
#include "core/fsutil.h"
#include "core/new_file.h"
#include "install/unpack_to_dir.h"
#include "test_support/file_probe.h"
#include "test_support/python_zip.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"
#include "test_support/zip_builder.h"

namespace ov {
namespace {

using testing::fileMode;
using testing::listFolder;
using testing::readOr;

bool have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

class ArchiveMakers : public ::testing::Test {
  protected:
    void SetUp() override {
        // The inner archive holds incompressible data, so every tool stores it as it is; large
        // enough that the publisher's tool also cuts it into chunks.
        testing::ZipEntry noise =
            testing::unixFile("assets/noise.bin", testing::noise(kChunkedFileMinSize + 1000, 7));
        noise.store = true;
        ASSERT_EQ(
            testing::buildZip(t_.path() + "/pack.jar",
                              {testing::unixFile("META-INF/MANIFEST.MF", "Manifest: 1\n"), noise}),
            "");
        jar_ = readOr(t_.path() + "/pack.jar");
        game_ = t_.path() + "/game-src";
        ASSERT_FALSE(mkdirAll(game_ + "/mods", 0755));
        ASSERT_FALSE(writeFile(game_ + "/OrrinVale", "#!/bin/sh\necho game\n", 0755));
        ASSERT_FALSE(writeFile(game_ + "/data.txt", "level data", 0644));
        ASSERT_FALSE(writeFile(game_ + "/mods/pack.jar", jar_, 0644));
    }

    // Installs the archive into a fresh game folder and checks it holds the game's files.
    void expectInstalls(const std::string& archive) {
        // The inner archive's bytes, end record included, lie in the outer one as they are.
        const std::string bytes = readOr(archive);
        ASSERT_NE(bytes.find(jar_), std::string::npos) << "the tool compressed the inner archive";
        ASSERT_LT(bytes.size() - bytes.rfind(jar_.substr(jar_.size() - 22)), kMaxTail);

        const std::string installed = t_.path() + "/installed-" + std::to_string(++runs_);
        Error err = unpackToDir(archive, installed, {});
        ASSERT_FALSE(err) << err.message();
        EXPECT_EQ(readOr(installed + "/mods/pack.jar"), jar_);
        EXPECT_EQ(readOr(installed + "/data.txt"), "level data");
        EXPECT_EQ(fileMode(installed + "/OrrinVale"), int(0755 & ~currentUmask()));
    }

    static constexpr size_t kMaxTail = 64 << 10;
    TempDir t_;
    std::string jar_, game_;
    int runs_ = 0;
};

TEST_F(ArchiveMakers, InnerZipFromBsdtarInstalls) {
    if (!have("bsdtar")) GTEST_SKIP() << "bsdtar not installed";
    const std::string archive = t_.path() + "/bsdtar.zip";
    ASSERT_TRUE(run("bsdtar --format zip --options zip:compression=store -cf '" + archive +
                    "' -C '" + game_ + "' OrrinVale data.txt mods/pack.jar"));
    expectInstalls(archive);
}

TEST_F(ArchiveMakers, InnerZipFromPythonInstalls) {
    if (!testing::havePython()) GTEST_SKIP() << "python3 not installed";
    const std::string archive = t_.path() + "/python.zip";
    ASSERT_TRUE(testing::writeWithPython(archive, {{"OrrinVale", "#!/bin/sh\necho game\n", 0755},
                                                   {"data.txt", "level data", 0644},
                                                   {"mods/pack.jar", jar_, 0644, true}}));
    expectInstalls(archive);
}

TEST_F(ArchiveMakers, InnerZipFromPackReleaseInstalls) {
    const std::string out = t_.path() + "/release";
    ASSERT_FALSE(mkdirAll(out, 0755));
    ASSERT_TRUE(run(std::string(OV_PACK_RELEASE_PATH) + " --game '" + game_ + "' --out '" + out +
                    "' --system linux >/dev/null"));
    expectInstalls(out + "/orrin-vale-linux.zip");
}

// zipfile writes a repeated name as a second entry; the file gets the later content and keeps the
// first entry's permission bits.
TEST_F(ArchiveMakers, RepeatedNamesFromPythonInstall) {
    if (!testing::havePython()) GTEST_SKIP() << "python3 not installed";
    const std::string archive = t_.path() + "/repeated.zip";
    ASSERT_TRUE(testing::writeWithPython(archive, {{"OrrinVale", "#!/bin/sh\n", 0755},
                                                   {"dup/same.txt", "shipped first", 0644},
                                                   {"data.txt", "level data", 0644},
                                                   {"dup/same.txt", "shipped later", 0600}}));
    const std::string installed = t_.path() + "/installed";
    Error err = unpackToDir(archive, installed, {});
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(listFolder(installed), (std::vector<std::string>{"OrrinVale", "data.txt", "dup"}));
    EXPECT_EQ(readOr(installed + "/dup/same.txt"), "shipped later");
    EXPECT_EQ(fileMode(installed + "/dup/same.txt"), int(0644 & ~currentUmask()));
}

}  // namespace
}  // namespace ov
