// The order of the start sequence as an observer sees it: the wait for the root folder, the
// lock, the clean-up, the release, and only then the game step.
#include "launch/start_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_lock.h"
#include "core/strings.h"
#include "install/locate.h"
#include "release/release_assets.h"
#include "rootdir/root_lock.h"
#include "rootdir/root_names.h"
#include "selfupdate/selfupdate_fixture.h"

namespace ov::testing {
namespace {

// Writes down each report, with what the root folder held at that moment.
class StepRecorder final : public StartObserver {
  public:
    StepRecorder(std::string root, FileLock* other) : root_(std::move(root)), other_(other) {}

    void waitingForRoot(const std::string& holder) override {
        steps.push_back("waiting for " + holder);
        // The other launcher is done: the sequence may go on.
        other_->release();
    }
    void rootLockTaken() override { steps.push_back("root lock taken"); }
    void releaseFound(const ghRelease& release, const ReleaseAssets&, ReleaseCache&) override {
        steps.push_back("release " + release.TagName + seen());
    }
    ProgressFunc progress() override {
        steps.push_back("progress asked" + seen());
        return {};
    }

    std::vector<std::string> steps;

  private:
    // What of the clean-up and the game step has happened by now.
    std::string seen() const {
        std::string s;
        if (pathExists(joinPath(root_, kLauncherScratchName))) s += ", leftover there";
        if (gameLooksInstalled(installDirIn(root_))) s += ", game there";
        return s;
    }

    std::string root_;
    FileLock* other_;
};

class StartSequence : public SelfUpdateTest {};

TEST_F(StartSequence, WaitsThenCleansUpThenAsksForTheReleaseThenInstallsTheGame) {
    const std::string exe = std::string(kTargetOS) == "darwin"
                                ? "OrrinVale.app/Contents/MacOS/OrrinVale"
                                : "orrin-vale";
    addZipAsset("v1", assetNames().game, {unixFile(exe, "#!/bin/sh\nexit 0\n", 0755)});
    startServer();
    // What an interrupted launcher update left behind, for the clean-up to remove.
    ASSERT_FALSE(mkdirAll(joinPath(root_, kLauncherScratchName), 0755));
    Result<FileLock> other = FileLock::acquire(joinPath(root_, kRootLockName));
    ASSERT_TRUE(other) << other.error().message();
    recordLockHolder(other->fd(), 4242);

    launcherEnv env;
    env.exe = exe_;
    env.root = root_;
    env.apiRoot = server_->apiRoot();
    env.repo = std::string(kOwner) + "/" + kRepo;
    StepRecorder recorder(root_, &*other);
    StartOutcome out = runStartSequence(env, recorder);

    EXPECT_EQ(out.kind, StartOutcome::Kind::Ready) << out.error.message();
    ASSERT_EQ(recorder.steps.size(), 4u) << ::testing::PrintToString(recorder.steps);
    EXPECT_TRUE(hasPrefix(recorder.steps[0], "waiting for process 4242 since "))
        << recorder.steps[0];
    EXPECT_EQ(recorder.steps[1], "root lock taken");
    EXPECT_EQ(recorder.steps[2], "release v1");
    EXPECT_EQ(recorder.steps[3], "progress asked");
    EXPECT_TRUE(gameLooksInstalled(installDirIn(root_)));
    EXPECT_TRUE(out.gameLock.held());
}

}  // namespace
}  // namespace ov::testing
