#include "core/new_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/fsutil.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"

namespace ov {
namespace {

using testing::fileMode;
using testing::readOr;

// The file stays private while it is written and gets exactly its bits at the end, whatever the
// file-creation mask; its digest is that of the bytes written.
TEST(NewFile, IsPrivateUntilFinishedThenGetsExactlyItsBits) {
    TempDir dir;
    const std::string path = dir.path() + "/game";
    const mode_t old = ::umask(077);
    Result<NewFile> f = NewFile::create(path);
    ::umask(old);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_FALSE(f->write("#!/bin/sh\n", 10));
    EXPECT_EQ(fileMode(path), 0600);
    Result<std::string> sha = f->finish(0755);
    ASSERT_TRUE(sha) << sha.error().message();
    EXPECT_EQ(*sha, testing::sha256Of("#!/bin/sh\n"));
    EXPECT_EQ(fileMode(path), 0755);
    EXPECT_EQ(readOr(path), "#!/bin/sh\n");
}

// An existing name is never opened: not a hard link to another file, not a symbolic link.
TEST(NewFile, NeverOpensAnExistingName) {
    TempDir dir;
    const std::string installed = dir.path() + "/installed";
    ASSERT_FALSE(writeFile(installed, "installed", 0644));
    ASSERT_EQ(::link(installed.c_str(), (dir.path() + "/hard").c_str()), 0);
    ASSERT_EQ(::symlink(installed.c_str(), (dir.path() + "/soft").c_str()), 0);
    for (const char* name : {"hard", "soft"}) {
        Result<NewFile> f = NewFile::create(dir.path() + "/" + name);
        ASSERT_FALSE(f) << name;
        EXPECT_EQ(f.error().message(), "open " + dir.path() + "/" + name + ": file exists");
        EXPECT_EQ(f.error().errnoValue(), EEXIST);
    }
    EXPECT_EQ(readOr(installed), "installed");
}

// Given up before finish, the file goes when asked to and stays otherwise.
TEST(NewFile, AnUnfinishedFileGoesOnlyWhenAskedTo) {
    TempDir dir;
    for (bool remove : {true, false}) {
        const std::string path = dir.path() + (remove ? "/removed" : "/kept");
        {
            Result<NewFile> f = NewFile::create(path, {.hash = false, .removeUnfinished = remove});
            ASSERT_TRUE(f);
            ASSERT_FALSE(f->write("part", 4));
        }
        EXPECT_EQ(pathExists(path), !remove) << path;
    }
    {
        Result<NewFile> f = NewFile::create(dir.path() + "/done", {.removeUnfinished = true});
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->finish(0644));
    }
    EXPECT_TRUE(pathExists(dir.path() + "/done"));
}

}  // namespace
}  // namespace ov
