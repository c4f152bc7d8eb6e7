/*
 * Runs the launcher as a child process against a release server that tests steer from inside this
 * process, and checks what each run prints, logs and leaves on disk. Releases are folders under
 * releases_, and starting or stopping the server sets api_, which startLauncher hands to the child
 * through its environment, so the server's state must be settled before a launch. A run can be
 * split into start and finish when a test has to act while the launcher is alive. root_ keeps the
 * launcher, its log and the game for the whole test, so a later run meets what an earlier one
 * left. A game may still be running after its launcher has ended; it is found through its lock
 * file and killed before the next launch and at teardown.
 */
#include "launcher_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "core/buildinfo.h"
#include "core/fsutil.h"
#include "core/paths.h"
#include "core/strings.h"
#include "release/chunk_index.h"
#include "test_support/file_probe.h"

namespace ov::testing {

// Matches do not overlap, because the search resumes behind the whole needle: "aa" is found twice
// in "aaaa". The needle must not be empty, or the search would never move on.
int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The same n and seed give the same text on every platform: the standard fixes the output of
// mt19937, and plain remainders are used instead of a distribution, whose results differ between
// libraries.
std::string prose(size_t n, uint32_t seed) {
    static const char* words[] = {"orrin", "vale", "the",    "marsh", "lantern", "of",
                                  "a",     "road", "silver", "keep",  "north",   "tide"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += words[gen() % 12];
        s += gen() % 9 == 0 ? ".\n" : " ";
    }
    // The last word usually overshoots, so the text is cut to exactly n bytes, if need be inside a
    // word.
    s.resize(n);
    return s;
}

// Each needle is looked for behind the end of the one before. "b a" therefore fails for {"a",
// "b"}, and a needle listed twice must occur twice. An empty list is always in order.
bool inOrder(const std::string& text, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const std::string& n : needles) {
        at = text.find(n, at);
        if (at == std::string::npos) return false;
        at += n.size();
    }
    return true;
}

void LauncherE2E::SetUp() {
    root_ = tmp_.path() + "/root";
    releases_ = tmp_.path() + "/releases";
    server_.setFolder(releases_);
    tmpdir_ = tmp_.path() + "/tmp";
    // The launcher is started from this folder and not from root_, so a file it wrote relative to
    // its working folder would not land among the expected ones.
    cwd_ = tmp_.path() + "/elsewhere";
    // The file helpers return a value that tests true on failure, hence ASSERT_FALSE around them
    // here and below.
    for (const std::string& d : {root_, releases_, tmpdir_, cwd_}) ASSERT_FALSE(mkdirAll(d, 0755));
    Result<std::string> l = readFile(OV_LAUNCHER_PATH);
    Result<std::string> g = readFile(OV_SAMPLE_GAME_PATH);
    ASSERT_TRUE(l.ok() && g.ok());
    launcher_ = *l;
    sampleGame_ = *g;
    // Every test runs its own copy, so a run that replaces the launcher's file touches neither the
    // built program nor the bytes kept in launcher_.
    ASSERT_FALSE(writeFile(exe(), launcher_, 0755));
}

void LauncherE2E::TearDown() {
    stopServer();
    endRunningGame();
}

std::string LauncherE2E::tagDir(const std::string& tag) const {
    return releases_ + "/" + kOwner + "/" + kRepo + "/" + tag;
}

// Files already in the tag's folder stay unless overwritten, and an empty map only creates the
// folder and makes the tag the latest.
void LauncherE2E::publish(const std::string& tag, const std::map<std::string, std::string>& files) {
    ASSERT_FALSE(mkdirAll(tagDir(tag), 0755));
    for (const auto& [name, bytes] : files)
        ASSERT_FALSE(writeFile(tagDir(tag) + "/" + name, bytes, 0644));
    // Written last, so that a server already running does not name the tag as latest before its
    // files are there.
    ASSERT_FALSE(writeFile(releases_ + "/" + kOwner + "/" + kRepo + "/latest", tag + "\n", 0644));
}

// Returns an empty string after recording a failure, so the calling test goes on. One fixed path
// serves all calls, as the file is removed once it is read.
std::string LauncherE2E::zipBytes(const std::vector<ZipEntry>& entries) {
    std::string path = tmp_.path() + "/fixture.zip";
    std::string err = buildZip(path, entries);
    EXPECT_EQ(err, "");
    Result<std::string> bytes = readFile(path);
    (void)removeAll(path);
    return bytes ? *bytes : "";
}

void LauncherE2E::startServer(const std::string& token) {
    relserver::ServerOptions opts{.token = token};
    // Asked with the path of a request; 0 lets the request be served normally. The lock lets a
    // test change the fault while the server is answering.
    opts.failWith = [this](const std::string& path) {
        std::lock_guard<std::mutex> lock(faultMu_);
        return faultStatus_ != 0 && hasSuffix(path, faultSuffix_) ? faultStatus_ : 0;
    };
    // Stays set once a token was used, even if a later server has none: the log and the release
    // cache in root_ outlive the server and must still be searched for it.
    tokenInUse_ = tokenInUse_ || !token.empty();
    // Leaves the function when serving fails, so server_ is not dereferenced without a server
    // behind it.
    ASSERT_NO_FATAL_FAILURE(server_.serve(opts));
    api_ = server_->apiRoot();
}

// Here failHook decides about failures and is looked up at each request, so it can be set after
// the start. Faults set by failRequestsEndingIn have no effect on this server.
void LauncherE2E::startServerWith(relserver::DownloadFaults faults, const std::string& token) {
    relserver::ServerOptions opts{.token = token};
    opts.downloadFaults = faults;
    opts.failWith = [this](const std::string& path) { return failHook ? failHook(path) : 0; };
    tokenInUse_ = tokenInUse_ || !token.empty();
    ASSERT_NO_FATAL_FAILURE(server_.serve(opts));
    api_ = server_->apiRoot();
}

// Needs a server from startServerWith, as only that one asks failHook. With answered 2 and held 3,
// the first two requests for the game asset pass at once, the next three wait in the hook, and the
// launcher is then killed with exactly those three open.
void LauncherE2E::killWithRequestsHeld(int answered, int held) {
    // The counters are shared with the hook by value, so they live as long as the hook does and do
    // not depend on this function's stack.
    auto requests = std::make_shared<std::atomic<int>>(0);
    auto waiting = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    failHook = [=](const std::string& path) {
        // The suffix is tested first, so requests for other files neither count nor wait.
        if (!hasSuffix(path, std::string("/") + kGameAsset) || ++*requests <= answered) return 0;
        ++*waiting;
        // Gives up after 30 seconds (3000 times 10 ms), so a test that goes wrong cannot block the
        // server for good.
        for (int i = 0; i < 3000 && !*release; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        --*waiting;
        return 0;
    };
    const Started started = startLauncher({}, {"-headless"});
    for (int i = 0; i < 1000 && *waiting < held; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only an EXPECT: a wrong count must not skip the steps below that end the launcher and let
    // the held requests go.
    EXPECT_EQ(waiting->load(), held);
    EXPECT_EQ(::kill(started.pid, SIGKILL), 0);
    finishLauncher(started);
    *release = true;
    while (*waiting > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    failHook = nullptr;
}

// Launches after this get an address where the connection fails, which is how tests play being
// offline.
void LauncherE2E::stopServer() {
    server_.reset();
    api_ = unreachableAPI();
}

// A status of 0 switches the fault off again.
void LauncherE2E::failRequestsEndingIn(const std::string& suffix, int status) {
    std::lock_guard<std::mutex> lock(faultMu_);
    faultSuffix_ = suffix;
    faultStatus_ = status;
}

// Binding with port 0 makes the kernel pick a free port. Its number is read back and the socket
// closed without ever listening, so a connection to it is refused.
std::string LauncherE2E::unreachableAPI() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 1;  // reserved and unused when the probe below fails
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

void LauncherE2E::packSampleRelease(const std::string& tag, std::vector<std::string> extraArgs) {
    ProcessSpec proc;
    proc.program = "/bin/bash";
    proc.args = {OV_PACK_SCRIPT, "--game", OV_SAMPLE_GAME_PATH, "--pack-release",
                 OV_PACK_RELEASE_PATH};
    proc.args.insert(proc.args.end(), extraArgs.begin(), extraArgs.end());
    // The release folder and the tag are positional and follow all options, including the
    // caller's.
    proc.args.insert(proc.args.end(), {releases_, tag});
    proc.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"TMPDIR", tmp_.path()}};
    proc.stdoutPath = tmp_.path() + "/pack.out";
    proc.stderrPath = tmp_.path() + "/pack.err";
    ProcessResult r = runProcess(proc);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

void LauncherE2E::publishPacked(const std::string& tag, const FileTree& tree,
                                const std::vector<std::string>& extraArgs) {
    const std::string src = tmp_.path() + "/src-" + tag;
    (void)removeAll(src);
    for (const auto& [name, data] : tree) {
        ASSERT_FALSE(mkdirAll(dirName(src + "/" + name), 0755));
        // Only the file named exactly OrrinVale gets the executable bit, so the tree must use that
        // name for the game.
        ASSERT_FALSE(writeFile(src + "/" + name, data, name == "OrrinVale" ? 0755 : 0644));
    }
    // Creates the output folder for the packer. The tag is already the latest while the packer
    // still writes, so no launcher should be running meanwhile.
    publish(tag, {});
    ProcessSpec proc;
    proc.program = OV_PACK_RELEASE_PATH;
    proc.args = {"--game", src, "--out", tagDir(tag), "--system", "linux"};
    proc.args.insert(proc.args.end(), extraArgs.begin(), extraArgs.end());
    proc.stdoutPath = tmp_.path() + "/pack.out";
    proc.stderrPath = tmp_.path() + "/pack.err";
    ProcessResult r = runProcess(proc);
    ASSERT_EQ(r.exitCode, 0) << readOr(proc.stderrPath);
}

// The game archive must already lie in the tag's folder.
void LauncherE2E::writeManifest(const std::string& tag) {
    ProcessSpec proc;
    proc.program = OV_FILE_MANIFEST_PATH;
    proc.args = {tagDir(tag) + "/" + kGameAsset};
    proc.stdoutPath = tmp_.path() + "/manifest.out";
    proc.stderrPath = tmp_.path() + "/manifest.err";
    ProcessResult r = runProcess(proc);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The manifest gives only the place of an entry's chunk list within a separate index file: offset
// 100 and size 40 mean bytes 100 to 139. The lists are cut out and decoded here, so callers see
// complete entries. A manifest that cannot be decoded gives a recorded failure and an empty
// result.
FileManifest LauncherE2E::manifestOf(const std::string& tag) {
    Result<FileManifest> m = decodeManifest(readOr(tagDir(tag) + "/" + kManifest));
    EXPECT_TRUE(m) << m.error().message();
    if (!m) return {};
    std::string index;
    for (ManifestEntry& e : m->entries) {
        if (e.chunkList.size == 0) continue;
        // Read at the first entry that has a chunk list, so a manifest without any needs no index
        // file.
        if (index.empty()) index = readOr(tagDir(tag) + "/" + m->chunkIndex.name);
        Result<std::vector<ManifestChunk>> chunks =
            chunksFromSlice(e, std::string_view(index).substr(e.chunkList.offset, e.chunkList.size),
                            m->archiveSize);
        EXPECT_TRUE(chunks) << chunks.error().message();
        if (chunks) e.chunks = std::move(*chunks);
    }
    return *m;
}

ManifestEntry LauncherE2E::entryOf(const FileManifest& m, const std::string& name) {
    for (const ManifestEntry& e : m.entries) {
        if (e.name == name) return e;
    }
    // FAIL would return without a value, which only a void function can do; so the failure is
    // recorded and an empty entry returned.
    ADD_FAILURE() << name << " not in the manifest";
    return {};
}

// Looks only at the files named in the tree; others in the game folder go unnoticed.
void LauncherE2E::expectInstalled(const FileTree& tree, const std::string& tag) {
    for (const auto& [name, data] : tree) {
        // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing both files in full.
        EXPECT_TRUE(readOr(gameDir() + "/" + name) == data) << name << " differs";
    }
    EXPECT_EQ(fileMode(gameDir() + "/OrrinVale") & 0111, 0111);
    EXPECT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
}

// Returns while the launcher is still running; finishLauncher must follow to collect the process
// and its output.
LauncherE2E::Started LauncherE2E::startLauncher(const std::map<std::string, std::string>& extraEnv,
                                                const std::vector<std::string>& args) {
    if (!keepGames_) endRunningGame();
    ProcessSpec proc;
    proc.program = exe();
    proc.args = args;
    proc.cwd = cwd_;
    proc.env = {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", tmp_.path()},
        {"TMPDIR", tmpdir_},
        {"ORRIN_VALE_LAUNCHER_NOPAUSE", "1"},
        {"ORRIN_VALE_GITHUB_API", api_},
        // The release server answers the web side's addresses too.
        {"ORRIN_VALE_GITHUB_WEB", api_},
        // The launcher watches a started game for half a second instead of the players' three:
        // most runs only need the game started, and the watch was most of their time. A test
        // about a game that ends early asks for the players' watch (an empty value).
        {"ORRIN_VALE_TEST_WATCH_MS", "500"},
        // The sample game outlives the watch, then ends by itself.
        {"ORRIN_VALE_SAMPLE_SECONDS", "4"},
        // A session bus that is not there: with no address at all, opening a window makes
        // libdbus start dbus-launch, which was seen to hang a run for good on a loaded machine.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + tmp_.path() + "/no-session-bus"},
    };
    for (const auto& [k, v] : extraEnv) {
        // An empty value removes the default, so a variable cannot be passed to the launcher as
        // set but empty.
        if (v.empty()) {
            proc.env.erase(k);
        } else {
            proc.env[k] = v;
        }
    }
    // Numbered output files (run1.out, run2.out) keep one run from overwriting another's.
    ++runs_;
    proc.stdoutPath = tmp_.path() + "/run" + std::to_string(runs_) + ".out";
    proc.stderrPath =
        stderrTo_.empty() ? tmp_.path() + "/run" + std::to_string(runs_) + ".err" : stderrTo_;
    // The read end is closed before the launcher starts, so its very first write already meets a
    // broken pipe.
    int pipeFds[2] = {-1, -1};
    if (stdoutReaderGone_) {
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        ::close(pipeFds[0]);
        proc.stdoutFd = pipeFds[1];
    }
    const int pid = startProcess(proc);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    return {pid, proc.stdoutPath, proc.stderrPath};
}

LauncherRun LauncherE2E::finishLauncher(const Started& started, std::chrono::seconds limit) {
    LauncherRun run;
    // -3 marks a launcher that could not be started at all.
    run.exitCode = started.pid < 0 ? -3 : waitProcess(started.pid, limit);
    run.out = readOr(started.outPath, "");
    // Errors redirected to stderrTo_ are not read back, so err is empty for such a run.
    run.err = started.errPath == stderrTo_ ? "" : readOr(started.errPath, "");
    // The log grows over all runs in root_, so a test about one run has to cut off the length it
    // had before.
    run.log = readOr(root_ + "/launcher.log", "");
    return run;
}

namespace {

// Whether the lock file at path is held by someone: a non-blocking try, let go at once.
bool lockHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // Only EWOULDBLOCK means that someone else holds the lock; other errors count as free. If the
    // try succeeds, closing the descriptor gives the lock back.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

// A note in the file is not enough, since it may be left from a game that has ended; the lock must
// be held as well. Returns -1 when no game runs.
int LauncherE2E::runningGamePid() const {
    const std::string path = root_ + "/.game.lock";
    const std::string note = readOr(path, "");
    if (!hasPrefix(note, "game pid ") || !lockHeld(path)) return -1;
    // Skips the 9 characters of "game pid ", so "game pid 4711" gives 4711. Text that is no number
    // gives 0.
    return std::atoi(note.c_str() + 9);
}

void LauncherE2E::endRunningGame() {
    const int pid = runningGamePid();
    // Zero is refused too: kill with pid 0 would hit the test's own process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // kill returns before the process is gone, and the game was not started by this process, so
    // its end is seen by the lock coming free, for at most 5 seconds.
    for (int i = 0; i < 500 && lockHeld(root_ + "/.game.lock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

LauncherRun LauncherE2E::runLauncher(const std::map<std::string, std::string>& extraEnv,
                                     const std::vector<std::string>& args) {
    return finishLauncher(startLauncher(extraEnv, args));
}

// Polls for up to 30 seconds and returns the last log read even if the needle never came, so the
// caller must check it. The count includes lines from earlier runs.
std::string LauncherE2E::waitForLog(const std::string& needle, int count) {
    std::string log;
    for (int i = 0; i < 1500; ++i) {
        log = readOr(root_ + "/launcher.log", "");
        if (occurrences(log, needle) >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
}

// alsoAllowed extends the list for the root folder only. In the game folder, .version is the one
// name with a leading dot that may remain.
void LauncherE2E::expectClean(const LauncherRun& run, const std::vector<std::string>& alsoAllowed) {
    EXPECT_EQ(listFolder(tmpdir_), std::vector<std::string>{}) << "temporary files left";
    std::vector<std::string> allowed = {
        kLauncherName,         "launcher.log",        "game",
        ".launcher-version",   ".release-cache.json", std::string(kLauncherName) + ".old",
        ".launcher.lock",      ".game-files",         ".game.lock",
        ".game-manifest.json", ".api-limited",        ".game-record"};
    allowed.insert(allowed.end(), alsoAllowed.begin(), alsoAllowed.end());
    for (const std::string& name : listFolder(root_)) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end())
            << "left in root: " << name;
    }
    for (const std::string& name : listFolder(gameDir())) {
        EXPECT_FALSE(hasPrefix(name, ".") && name != ".version") << "left in game folder: " << name;
    }
    if (tokenInUse_) {
        EXPECT_EQ(run.out.find(kToken), std::string::npos);
        EXPECT_EQ(run.err.find(kToken), std::string::npos);
        // Read afresh from disk, so lines written after the run was collected are searched too.
        EXPECT_EQ(readOr(root_ + "/launcher.log", "").find(kToken), std::string::npos);
        EXPECT_EQ(readOr(root_ + "/.release-cache.json", "").find(kToken), std::string::npos);
    }
}

// Changes only the last character, keeping the length: v1.0.61 becomes v1.0.62, v1.0.69 becomes
// v1.0.60, and a final letter becomes x.
std::string LauncherE2E::nextVersion() {
    std::string v = build::version;
    if (v.empty()) return v;
    char& last = v.back();
    last = (last >= '0' && last < '9') ? char(last + 1) : (last == '9' ? '0' : 'x');
    return v;
}

// The same program with its version text changed in place (same length), so it starts, runs
// and reports itself as the next release.
std::string LauncherE2E::nextLauncherBytes() const {
    std::string bytes = launcher_;
    // The closing zero byte is part of the pattern, so v1.0.6 does not match inside v1.0.61.
    const std::string from = std::string(build::version) + '\0';
    const std::string to = nextVersion() + '\0';
    int n = 0;
    for (size_t at = bytes.find(from); at != std::string::npos;
         at = bytes.find(from, at + to.size())) {
        // Both texts have the same length, so nothing behind them in the program moves.
        bytes.replace(at, to.size(), to);
        ++n;
    }
    EXPECT_GT(n, 0) << "version text not found in the launcher";
    return bytes;
}

}  // namespace ov::testing
