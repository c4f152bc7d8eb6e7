/*
 * Drives a real launcher against a release server that can be told to break its answers, then
 * checks what is left on disk. A test starts the server, installs a game, which also records the
 * installed state, sets a fault and runs the launcher again. The checks then compare the game
 * folder with that record, so they mean little before an install. The fault settings are members
 * that the server's callbacks read under a mutex, so a test can change them between runs without a
 * restart.
 */
#include "fault_fixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/fsutil.h"
#include "core/strings.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

bool setImmutable(const std::string& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The flags are read first and written back with one bit changed, so the other attributes
        // of the file survive.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Every regular file below dir, by path.
void filesBelow(const std::string& dir, std::vector<std::string>* out) {
    for (const std::string& name : listFolder(dir)) {
        const std::string p = dir + "/" + name;
        if (isDirectory(p)) {
            filesBelow(p, out);
        } else {
            out->push_back(p);
        }
    }
}

}  // namespace

Immutable::Immutable(std::string path) : path_(std::move(path)) { ok_ = setImmutable(path_, true); }

// Clears the attribute only if the constructor set it. It works by path, so the file must still be
// there under the same name.
Immutable::~Immutable() {
    if (ok_) setImmutable(path_, false);
}

// The order matters: installGame takes the first entry, and a test picks the third by index to get
// a token file. The GITHUB_TOKEN value is padded with a space and a newline, unlike the others.
const std::vector<TokenSource>& FaultRun::tokenSources() {
    static const std::vector<TokenSource> sources = {
        {"ORRIN_VALE_GITHUB_TOKEN", {{"ORRIN_VALE_GITHUB_TOKEN", kToken}}, nullptr},
        {"GITHUB_TOKEN", {{"GITHUB_TOKEN", std::string(" ") + kToken + "\n"}}, nullptr},
        {"github_token.txt", {}, "github_token.txt"},
        {"github.token", {}, "github.token"},
    };
    return sources;
}

void FaultRun::startFaultyServer(const std::string& token) {
    relserver::ServerOptions opts{.token = token};
    // A status of 0 means a normal answer.
    opts.failWith = [this](const std::string& path) {
        std::lock_guard<std::mutex> lock(faultMu_);
        return faultStatus_ != 0 && hasSuffix(path, faultSuffix_) ? faultStatus_ : 0;
    };
    opts.faultFor = [this](const std::string& path) {
        std::lock_guard<std::mutex> lock(kindMu_);
        return hasSuffix(path, kindSuffix_) ? kind_ : relserver::Fault::None;
    };
    // Taken once here, unlike the two callbacks above, so a later change needs another start.
    opts.downloadFaults = downloadFaults_;
    // Stays set once a token was used, even if a later start passes none.
    tokenInUse_ = tokenInUse_ || !token.empty();
    ASSERT_NO_FATAL_FAILURE(server_.serve(opts));
    api_ = server_->apiRoot();
}

void FaultRun::breakRequestsEndingIn(const std::string& suffix, relserver::Fault fault) {
    std::lock_guard<std::mutex> lock(kindMu_);
    kindSuffix_ = suffix;
    kind_ = fault;
}

void FaultRun::installGame(const std::string& tag) {
    publish(tag, {{kGameAsset, gameZip()}});
    LauncherRun run = runLauncher(useTokenSource(tokenSources()[0]));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
    rememberInstalledGame();
}

// Both token files go first, so that a file left by the previous case cannot supply the token in
// place of the source under test.
std::map<std::string, std::string> FaultRun::useTokenSource(const TokenSource& s) {
    for (const char* f : {"github_token.txt", "github.token"}) (void)removeAll(root_ + "/" + f);
    // Against a public server no token is in play at all.
    if (!tokenInUse_) return {};
    if (s.file) {
        EXPECT_FALSE(writeFile(root_ + "/" + s.file, std::string(kToken) + "\n", 0600));
    }
    return s.env;
}

void FaultRun::rememberInstalledGame() {
    installedGame_ = readOr(gameExe());
    installedFiles_ = listFolder(gameDir());
}

void FaultRun::expectGameIntact(const std::string& tag) {
    EXPECT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
    // Compared inside EXPECT_TRUE so that a failure does not print whole executables.
    EXPECT_TRUE(readOr(gameExe()) == installedGame_) << "the installed game changed";
    EXPECT_EQ(fileMode(gameExe()), 0755);
    // Compares names only; contents are checked just for the executable and .version.
    EXPECT_EQ(listFolder(gameDir()), installedFiles_);
}

void FaultRun::expectLauncherRuns() {
    EXPECT_TRUE(readOr(exe()) == launcherBytes()) << "the launcher file changed";
    EXPECT_EQ(fileMode(exe()), 0755);
    // Nothing listens at this address: the launcher must start, log and stop with the hint.
    LauncherRun run = runLauncher(
        {{"ORRIN_VALE_GITHUB_API", unreachableAPI()}, {"ORRIN_VALE_SAMPLE_SECONDS", "0"}});
    EXPECT_NE(run.out.find("Orrin Vale launcher "), std::string::npos) << run.err;
    EXPECT_NE(run.exitCode, -3) << "the launcher did not start";
}

void FaultRun::expectNoToken(const LauncherRun& run, const std::string& token) {
    EXPECT_EQ(run.out.find(token), std::string::npos) << "token on standard output";
    EXPECT_EQ(run.err.find(token), std::string::npos) << "token on standard error";
    std::vector<std::string> files;
    filesBelow(root_, &files);
    filesBelow(tmpdir_, &files);
    for (const std::string& f : files) {
        const std::string name = f.substr(f.rfind('/') + 1);
        // The token files hold it by design, and a launcher built with a token carries it.
        if (name == "github_token.txt" || name == "github.token") continue;
        if (f == exe() || f == exe() + ".new" || f == exe() + ".old") continue;
        EXPECT_EQ(readOr(f, "").find(token), std::string::npos) << "token in " << f;
    }
}

int FaultRun::expectAuthorizationStayedHome() {
    const std::string home = "127.0.0.1:" + std::to_string(server_->port());
    int elsewhere = 0;
    for (const relserver::SeenRequest& r : server_->requestsSeen()) {
        if (r.host == home) continue;
        ++elsewhere;
        EXPECT_FALSE(r.authorization) << "Authorization sent to " << r.host << r.path;
    }
    // The count lets a caller rule out a pass in which no request went elsewhere.
    return elsewhere;
}

}  // namespace ov::testing
