// A disk too small for the game: the root's downloads folder is a small tmpfs, mounted in a
// mount namespace of the test process's own, which the launcher it starts shares. An archive
// that cannot fit is not downloaded at all; a disk that fills up during the download ends it
// with the same plain message and keeps nothing of it; the installed game stays as it was, and
// the next start after room was made updates as usual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/human_bytes.h"
#include "core/strings.h"
#include "fault_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

class DiskSpace : public FaultRun {
  protected:
    void TearDown() override {
        if (mounted_) ::umount2(downloads().c_str(), MNT_DETACH);
        FaultRun::TearDown();
    }

    // Gives this process a mount namespace of its own, so that what it mounts is seen only by it
    // and the launchers it starts. Only a single-threaded process may, so this comes before the
    // release server starts. False where the process may not.
    bool ownMountNamespace() {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    // Mounts a tmpfs of about bytes at the downloads folder.
    bool mountSmallDisk(size_t bytes) {
        if (mkdirAll(downloads(), 0700)) return false;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", downloads().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           options.c_str()) == 0;
        return mounted_;
    }
    // Fills what is left of the small disk with a file of the test's own.
    void fillDisk() {
        const std::string block(4096, 'f');
        int fd = ::open((downloads() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    std::string downloads() const { return root_ + "/.downloads"; }
    std::string part() const { return downloads() + "/" + kGameAsset + ".part"; }

    bool mounted_ = false;
};

TEST_F(DiskSpace, AnArchiveLargerThanTheFreeSpaceIsNotDownloaded) {
    if (!ownMountNamespace()) GTEST_SKIP() << "cannot have a mount namespace here";
    startFaultyServer();
    installGame("v1.0.61");
    ZipEntry music = unixFile("music.bin", std::string(256 * 1024, 'm'), 0644);
    music.store = true;
    const std::string zip = zipBytes({unixFile("OrrinVale", sampleGame_, 0755), music});
    publish("v1.0.62", {{kGameAsset, zip}});
    const size_t size = zip.size();
    ASSERT_TRUE(mountSmallDisk(64 * 1024)) << "cannot mount a tmpfs here";
    const int servedBefore = served(kGameAsset);

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(
        run.err.rfind(
            "update game: not enough disk space for v1.0.62: needs " + binarySize(size) + ", ", 0),
        0u)
        << run.err;
    EXPECT_TRUE(hasSuffix(run.err, " free on " + downloads() + "\n")) << run.err;
    EXPECT_EQ(served(kGameAsset), servedBefore) << "the archive was asked for";
    EXPECT_EQ(listFolder(downloads()), std::vector<std::string>{});
    expectGameIntact("v1.0.61");
    expectClean(run, {".downloads"});
}

// The disk fills up (another program's file, here the test's) while the download waits half-way.
TEST_F(DiskSpace, ADiskThatFillsUpDuringTheDownloadKeepsNothingOfIt) {
    if (!ownMountNamespace()) GTEST_SKIP() << "cannot have a mount namespace here";
    const std::string zip = gameZip();
    startFaultyServer();
    installGame("v1.0.61");
    ASSERT_TRUE(mountSmallDisk(zip.size() + 64 * 1024)) << "cannot mount a tmpfs here";
    publish("v1.0.62", {{kGameAsset, zip}});
    downloadFaults_.stallAtByte = int64_t(zip.size()) / 2;
    startFaultyServer();

    Started started = startLauncher({}, {"-headless"});
    bool halfWay = false;
    for (int i = 0; i < 1500 && !halfWay; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        halfWay = server_->stalledBodies() == 1 && fileSize(part()) == int64_t(zip.size()) / 2;
    }
    if (!halfWay) ::kill(started.pid, SIGKILL);
    ASSERT_TRUE(halfWay) << "the download was not seen half-way";
    fillDisk();
    server_->releaseStalls();  // the connection closes; the launcher asks for the rest
    LauncherRun run = finishLauncher(started);

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("update game: not enough disk space for v1.0.62: ", 0), 0u) << run.err;
    EXPECT_TRUE(hasSuffix(run.err, downloads() + "\n")) << run.err;
    EXPECT_EQ(listFolder(downloads()), std::vector<std::string>{"filler"}) << "part or record kept";
    expectGameIntact("v1.0.61");
    EXPECT_EQ(run.out.find("Starting "), std::string::npos);

    // With room again, the next start downloads the whole archive and updates.
    ASSERT_FALSE(removeAll(downloads() + "/filler"));
    LauncherRun again = runLauncher();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.62\n");
    EXPECT_EQ(listFolder(downloads()), std::vector<std::string>{});
    expectClean(again, {".downloads"});
}

}  // namespace
}  // namespace ov::testing
