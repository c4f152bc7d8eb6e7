/*
 * Checks how the launcher turns its surroundings into settings: environment variables,
 * command-line switches, token files and the place of its own executable. Most tests walk a table,
 * set up one row's inputs, call the function under test and compare the result. The environment,
 * the command line and the log's output target belong to the whole process, so rows and tests
 * could affect one another. EnvGuard and LogCapture put theirs back when they go out of scope;
 * setArgs has no such undo, so a test that depends on arguments sets its own first. The place
 * tests build real folders under a TempDir and settle a launcherEnv against them.
 */
#include "startup/environment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/paths.h"
#include "core/switches.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class EnvGuard {
  public:
    // A null value unsets the variable. It may be called repeatedly for one name, as the table
    // loops do, since each call records the value it is about to replace.
    void set(const char* name, const char* value) {
        // The old value is copied into a std::string before the change, because the pointer from
        // std::getenv may stop being valid once setenv or unsetenv runs.
        saved_.emplace_back(
            name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Undoes the calls newest first. If a variable held "a" and was set to "b" and then "c", the
    // records are "a" and "b"; restoring "b" and then "a" ends at the original, while the other
    // order would leave "b".
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    // One entry per call to set, not per name; nullopt means the variable was unset, which is kept
    // apart from set but empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The strings live in a static vector so that the character pointers handed to setCommandLine stay
// valid after this returns, until the next call replaces them.
void setArgs(std::vector<std::string> args) {
    static std::vector<std::string> storage;
    storage = std::move(args);
    std::vector<char*> argv;
    // Pointers are taken only once storage has its final contents; adding strings later could move
    // them and leave these pointers dangling.
    for (auto& a : storage) argv.push_back(a.data());
    setCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Surrounding blanks and letter case don't matter, but the whole remaining word must match:
// "truex" and "y" fail although they begin like, or abbreviate, accepted words.
TEST(Truthy, Table) {
    struct Case {
        const char* in;
        bool want;
    } cases[] = {
        {"1", true},    {"true", true}, {" TRUE ", true}, {"Yes", true},
        {"on\n", true}, {"0", false},   {"", false},      {"no", false},
        {"y", false},   {"2", false},   {"truex", false},
    };
    for (const auto& c : cases) EXPECT_EQ(truthy(c.in), c.want) << '"' << c.in << '"';
}

// The two-argument getenv is the launcher's own, not the one from the C library. It hands back a
// non-empty value untouched, blanks included, and treats set-but-empty the same as unset.
TEST(Getenv, KeepsBlanksAndFallsBackOnlyWhenEmpty) {
    EnvGuard env;
    env.set("ORRIN_VALE_REPO", " owner/name ");
    EXPECT_EQ(getenv("ORRIN_VALE_REPO", "Maelbrook/orrin-vale"), " owner/name ");
    env.set("ORRIN_VALE_REPO", "");
    EXPECT_EQ(getenv("ORRIN_VALE_REPO", "Maelbrook/orrin-vale"), "Maelbrook/orrin-vale");
    env.set("ORRIN_VALE_REPO", nullptr);
    EXPECT_EQ(getenv("ORRIN_VALE_REPO", "fallback"), "fallback");
}

// The switch must match exactly, with one dash and in lower case, and counts only after the
// program name. The variable is read more loosely: " TRUE " turns the window off and "0" does not.
TEST(WantGUI, SwitchesAndLookalikes) {
    EnvGuard env;
    struct Case {
        std::vector<std::string> args;
        const char* headlessEnv;
        bool wantGui;
    } cases[] = {
        {{"launcher"}, nullptr, true},
        {{"launcher", "-headless"}, nullptr, false},
        {{"launcher", "-demo", "-headless"}, nullptr, false},
        {{"launcher", "--headless"}, nullptr, true},
        {{"launcher", "-Headless"}, nullptr, true},
        {{"-headless"}, nullptr, true},  // the program's own name does not count
        {{"launcher"}, " TRUE ", false},
        {{"launcher"}, "0", true},
        {{"launcher", "-demo"}, nullptr, true},
    };
    for (const auto& c : cases) {
        // Both inputs are set for each row, a null variable included, so nothing carries over from
        // the row before.
        setArgs(c.args);
        env.set("ORRIN_VALE_LAUNCHER_HEADLESS", c.headlessEnv);
        EXPECT_EQ(wantGUI(), c.wantGui)
            << c.args.back() << " / " << (c.headlessEnv ? c.headlessEnv : "unset");
    }
    setArgs({"launcher", "x", "-demo"});
    EXPECT_TRUE(hasArg("-demo"));
    EXPECT_FALSE(hasArg("-DEMO"));
}

// Three rules differ here. The mode needs a truthy variable or a switch, with console ahead of
// demo. The pause is dropped for any non-empty value, even "0". The alert goes by the headless
// variable and not by the switch: "-headless" alone leaves it on, while the variable set to "0"
// turns it off.
TEST(ReadSettings, ModePauseAlertRepoAndServiceRoot) {
    EnvGuard env;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, const char*> vars;  // unset unless named
        LaunchMode mode;
        bool noPause = false;
        bool alert = true;
    } cases[] = {
        {"no switches", {"l"}, {}, LaunchMode::Window},
        {"-demo", {"l", "-demo"}, {}, LaunchMode::Demo},
        {"truthy demo variable", {"l"}, {{"ORRIN_VALE_LAUNCHER_DEMO", " Yes "}}, LaunchMode::Demo},
        {"-demo beats a false variable",
         {"l", "-demo"},
         {{"ORRIN_VALE_LAUNCHER_DEMO", "0"}},
         LaunchMode::Demo},
        {"false demo variable", {"l"}, {{"ORRIN_VALE_LAUNCHER_DEMO", "0"}}, LaunchMode::Window},
        {"console beats demo", {"l", "-demo", "-headless"}, {}, LaunchMode::Console},
        {"headless variable",
         {"l"},
         {{"ORRIN_VALE_LAUNCHER_HEADLESS", "on"}},
         LaunchMode::Console,
         false,
         false},
        {"false headless variable still silences the alert",
         {"l"},
         {{"ORRIN_VALE_LAUNCHER_HEADLESS", "0"}},
         LaunchMode::Window,
         false,
         false},
        {"any no-pause value",
         {"l", "-headless"},
         {{"ORRIN_VALE_LAUNCHER_NOPAUSE", "0"}},
         LaunchMode::Console,
         true},
        {"empty no-pause",
         {"l", "-headless"},
         {{"ORRIN_VALE_LAUNCHER_NOPAUSE", ""}},
         LaunchMode::Console,
         false},
    };
    // The repo and service root are cleared too, so that values from the shell running the tests
    // can't upset the defaults checked for each row.
    const char* names[] = {"ORRIN_VALE_LAUNCHER_DEMO", "ORRIN_VALE_LAUNCHER_HEADLESS",
                           "ORRIN_VALE_LAUNCHER_NOPAUSE", "ORRIN_VALE_REPO",
                           "ORRIN_VALE_GITHUB_API"};
    for (const auto& c : cases) {
        setArgs(c.args);
        for (const char* n : names) env.set(n, c.vars.count(n) ? c.vars.at(n) : nullptr);
        launcherEnv got;
        readSettings(got, "Maelbrook/orrin-vale");
        EXPECT_EQ(got.mode, c.mode) << c.name;
        EXPECT_EQ(got.noPause, c.noPause) << c.name;
        EXPECT_EQ(got.alertOnWindowFailure, c.alert) << c.name;
        EXPECT_EQ(got.repo, "Maelbrook/orrin-vale") << c.name;
        EXPECT_EQ(got.apiRoot, "https://api.github.com") << c.name;
    }
    env.set("ORRIN_VALE_REPO", "me/fork");
    // Blanks at both ends and both trailing slashes are removed, so the root ends in "/api" and a
    // path can be appended with a single slash.
    env.set("ORRIN_VALE_GITHUB_API", " http://127.0.0.1:9/api// ");
    launcherEnv got;
    readSettings(got, "Maelbrook/orrin-vale");
    EXPECT_EQ(got.repo, "me/fork");
    EXPECT_EQ(got.apiRoot, "http://127.0.0.1:9/api");
}

// The libraries read none of these themselves: what they get is what readSettings settled.
TEST(ReadSettings, TrustedRootsAndTemporaryFolder) {
    EnvGuard env;
    env.set("SSL_CERT_FILE", "/certs/local.pem");
    env.set("SSL_CERT_DIR", "/a:/b");
    env.set("TMPDIR", "/var/scratch");
    launcherEnv got;
    readSettings(got, "Maelbrook/orrin-vale");
    EXPECT_EQ(got.certFile, "/certs/local.pem");
    EXPECT_EQ(got.certDir, "/a:/b");
    EXPECT_EQ(got.tempDir, "/var/scratch");

    // Empty and unset must give the same result: no certificate paths, but "/tmp" for the
    // temporary folder. The cast gives both list elements one type, which the loop needs to deduce
    // the list.
    for (const char* unset : {"", static_cast<const char*>(nullptr)}) {
        env.set("SSL_CERT_FILE", unset);
        env.set("SSL_CERT_DIR", unset);
        env.set("TMPDIR", unset);
        launcherEnv bare;
        readSettings(bare, "Maelbrook/orrin-vale");
        EXPECT_EQ(bare.certFile, "");
        EXPECT_EQ(bare.certDir, "");
        EXPECT_EQ(bare.tempDir, "/tmp");
    }
}

// Players get the three-second watch; only a whole number of milliseconds from the tests' own
// setting shortens it, and nothing else it could hold does.
TEST(ReadSettings, GameWatch) {
    EnvGuard env;
    // Blanks around the number are allowed, but signs, fractions, suffixes and exponents are not.
    // Zero falls back to 3000, and so does a number that is too large: 999999 is accepted and
    // 9999999 is not.
    struct Case {
        const char* value;  // nullptr: unset
        long ms;
    } cases[] = {
        {nullptr, 3000}, {"", 3000},        {"250", 250},       {" 800\n", 800},
        {"0", 3000},     {"-5", 3000},      {"1.5", 3000},      {"2s", 3000},
        {"1e3", 3000},   {"9999999", 3000}, {"999999", 999999},
    };
    for (const Case& c : cases) {
        env.set("ORRIN_VALE_TEST_WATCH_MS", c.value);
        launcherEnv got;
        readSettings(got, "Maelbrook/orrin-vale");
        EXPECT_EQ(got.gameWatch.count(), c.ms) << (c.value ? c.value : "unset");
    }
}

// Only the text of the path is judged; none of these files exist. Letter case is ignored and both
// slash styles are understood, so Windows paths can be checked on any system.
TEST(RunningFromTemp, Table) {
    struct Case {
        const char* path;
        bool want;
    } cases[] = {
        {"/Users/p/Downloads/orrin-vale-launcher.ZIP/orrin-vale-launcher", true},
        {"C:\\Users\\p\\AppData\\Local\\Temp\\x\\launcher.exe", true},
        {"C:\\WINDOWS\\Temp\\launcher.exe", true},
        {"/home/p/games/orrin-vale-launcher", false},
        {"/home/p/a.zip", false},  // a file named .zip, not a folder
        {"/home/p/zip/launcher", false},
    };
    for (const auto& c : cases) EXPECT_EQ(runningFromTemp(c.path), c.want) << c.path;
}

// A relative path is joined to the working folder and then tidied as text, without looking at the
// disk: "../x/l" from "/a/b" becomes "/a/b/../x/l" and then "/a/x/l".
TEST(ResolveExecutablePath, Table) {
    struct Case {
        const char* reported;
        const char* cwd;
        const char* want;
    } cases[] = {
        {"./orrin-vale-launcher", "/Users/player/Games", "/Users/player/Games/orrin-vale-launcher"},
        {"bin/../orrin-vale-launcher", "/g/", "/g/orrin-vale-launcher"},
        {"../x/l", "/a/b", "/a/x/l"},
        {"/abs//dir/./l", "/ignored", "/abs/dir/l"},
        {".", "/g", "/g"},  // "./" is dropped only from longer paths
    };
    for (const auto& c : cases) {
        auto r = resolveExecutablePath(c.reported, c.cwd, Error());
        ASSERT_TRUE(r.ok()) << c.reported;
        EXPECT_EQ(*r, c.want) << c.reported;
    }
    auto none = resolveExecutablePath("", "/g", Error());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "cannot find executable path");
    // The third argument is the error from looking up the working folder. It matters only when
    // that folder is needed, so a relative path returns it and an absolute path succeeds
    // regardless.
    auto cwdFailed = resolveExecutablePath("rel", "", errorf("getwd: gone"));
    ASSERT_FALSE(cwdFailed.ok());
    EXPECT_EQ(cwdFailed.error().message(), "getwd: gone");
    auto absIgnoresCwdFailure = resolveExecutablePath("/a/l", "", errorf("getwd: gone"));
    EXPECT_TRUE(absIgnoresCwdFailure.ok());
}

// Captures what the log writes to its standard-output side.
class LogCapture {
  public:
    // Nothing reads the pipe until take(), so the captured output must fit in the pipe's buffer or
    // the write to the log would block.
    LogCapture() {
        EXPECT_EQ(::pipe(fds_), 0);
        resetLogForTesting(fds_[1]);
    }
    ~LogCapture() {
        // The log is pointed back at standard output before the descriptors close, so later log
        // lines can't go to a closed or reused number.
        resetLogForTesting(STDOUT_FILENO);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // Ends the capture and returns what was logged; later log lines go to standard output. The
    // write end must be closed before reading, because read reports the end of a pipe only when no
    // writer is left, and the loop would otherwise hang.
    std::string take() {
        resetLogForTesting(STDOUT_FILENO);
        ::close(fds_[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        // Gives the destructor a descriptor of its own to close, since the old number may by then
        // belong to something else.
        fds_[1] = ::open("/dev/null", O_WRONLY);
        return out;
    }

  private:
    int fds_[2];
};

// The launcher's own variable comes first, then GITHUB_TOKEN, github_token.txt and github.token.
// Each value is trimmed, and a blank one passes the search on, as the " \n\t" row shows. Only a
// token taken from a file is announced in the log, by file name.
TEST(LoadGitHubToken, SourcesInOrder) {
    EnvGuard env;
    TempDir root;
    const std::string secretA = "tok-env-AAAA", secretB = "tok-env-BBBB";
    struct Case {
        const char* ovEnv;
        const char* ghEnv;
        const char* txtFile;    // nullptr: absent
        const char* tokenFile;  // nullptr: absent
        std::string want;
        std::string wantLog;
    } cases[] = {
        {" tok-env-AAAA\n", "tok-env-BBBB", "file-1", "file-2", secretA, ""},
        {"", "\ttok-env-BBBB ", "file-1", nullptr, secretB, ""},
        {nullptr, nullptr, "  file-1\n", "file-2", "file-1",
         "Using GitHub token from github_token.txt\n"},
        {nullptr, nullptr, " \n\t", "file-2\n", "file-2", "Using GitHub token from github.token\n"},
        {nullptr, nullptr, nullptr, nullptr, "", ""},
    };
    for (const auto& c : cases) {
        env.set("ORRIN_VALE_GITHUB_TOKEN", c.ovEnv);
        env.set("GITHUB_TOKEN", c.ghEnv);
        (void)removeAll(root.path() + "/github_token.txt");
        (void)removeAll(root.path() + "/github.token");
        if (c.txtFile) {
            ASSERT_FALSE(writeFile(root.path() + "/github_token.txt", c.txtFile, 0600));
        }
        if (c.tokenFile) {
            ASSERT_FALSE(writeFile(root.path() + "/github.token", c.tokenFile, 0600));
        }
        LogCapture log;
        EXPECT_EQ(loadGitHubToken(root.path()), c.want);
        std::string logged = log.take();
        EXPECT_EQ(logged, c.wantLog);
        // Searching for an empty string succeeds at position 0, so the row without a token would
        // fail this check if it weren't skipped.
        if (!c.want.empty()) {
            EXPECT_EQ(logged.find(c.want), std::string::npos) << "token leaked";
        }
    }
}

TEST(LoadGitHubToken, UnreadableFileIsPassedOver) {
    // A folder in the file's place cannot be read whoever runs the test (root ignores modes).
    EnvGuard env;
    env.set("ORRIN_VALE_GITHUB_TOKEN", nullptr);
    env.set("GITHUB_TOKEN", nullptr);
    TempDir root;
    ASSERT_FALSE(mkdirAll(root.path() + "/github_token.txt", 0755));
    ASSERT_FALSE(writeFile(root.path() + "/github.token", "second", 0600));
    LogCapture log;
    EXPECT_EQ(loadGitHubToken(root.path()), "second");
    // The exact match also shows that the failed read of the first file logs nothing.
    EXPECT_EQ(log.take(), "Using GitHub token from github.token\n");
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// Where a launcher at a given place keeps its files. A bundle is "<X>.app/Contents/MacOS/<exe>"
// with "<X>.app/Contents/Info.plist"; its files go to Application Support under HOME, never into
// the bundle. Anything else keeps its own folder.
struct PlaceCase {
    const char* name;
    const char* exe;        // below the test's folder
    const char* infoPlist;  // made below the test's folder when not null
    bool bundled;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in PlaceCase's namespace;
// without it, a failing case would be printed as raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class LauncherPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(LauncherPlaceTest, RootFolderFollowsWhatHoldsTheExecutable) {
    const PlaceCase& c = GetParam();
    TempDir tmp;
    const std::string exe = tmp.path() + "/" + c.exe;
    ASSERT_FALSE(mkdirAll(dirName(exe), 0755));
    ASSERT_FALSE(writeFile(exe, "#!/bin/sh\n", 0755));
    if (c.infoPlist) {
        // Only the parent folders are made here. For the InfoPlistFolder case the path ends in
        // "Info.plist/x", so Info.plist itself becomes a folder.
        ASSERT_FALSE(mkdirAll(dirName(tmp.path() + "/" + c.infoPlist), 0755));
        ASSERT_FALSE(writeFile(tmp.path() + "/" + c.infoPlist, "<plist/>", 0644));
    }
    launcherEnv env;
    env.home = tmp.path() + "/home";
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means the call succeeded.
    ASSERT_FALSE(settleLauncherPlace(env, exe));
    EXPECT_EQ(env.exe, exe);
    if (c.bundled) {
        const std::string root = env.home + "/Library/Application Support/Orrin Vale";
        EXPECT_EQ(env.root, root);
        // Three steps up from the executable: past MacOS, then Contents, to the ".app" folder.
        EXPECT_EQ(env.bundle, dirName(dirName(dirName(exe))));
        struct stat st;
        ASSERT_EQ(::stat(root.c_str(), &st), 0) << "the root folder was not made";
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The folder is created subject to the process's umask, so the expected mode is too: 0755
        // under a umask of 022, but 0700 under 077.
        EXPECT_EQ(st.st_mode & 0777, 0755 & ~currentUmask());
        EXPECT_EQ(env.selfUpdateBlocked, "");
    } else {
        EXPECT_EQ(env.root, dirName(exe));
        EXPECT_EQ(env.bundle, "");
        // The test names this home folder but never creates it, so finding it would mean
        // settleLauncherPlace had.
        EXPECT_FALSE(pathExists(env.home)) << "a bare launcher wrote below HOME";
    }
}

// The empty first argument leaves the suite without a prefix. The lambda turns each case's name
// into its test name, so names must be unique and use only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    , LauncherPlaceTest,
    ::testing::Values(
        PlaceCase{"BareExecutable", "Games/orrin-vale-launcher", nullptr, false},
        PlaceCase{"Bundle", "Applications/Orrin Vale.app/Contents/MacOS/orrin-vale-launcher",
                  "Applications/Orrin Vale.app/Contents/Info.plist", true},
        PlaceCase{"RenamedBundle", "Apps/My Copy.app/Contents/MacOS/orrin-vale-launcher",
                  "Apps/My Copy.app/Contents/Info.plist", true},
        // Shaped like a bundle but without its Info.plist: not one.
        PlaceCase{"NoInfoPlist", "Foo.app/Contents/MacOS/orrin-vale-launcher", nullptr, false},
        // An Info.plist, but the folders are not those of a bundle.
        PlaceCase{"NotNamedApp", "Foo/Contents/MacOS/orrin-vale-launcher",
                  "Foo/Contents/Info.plist", false},
        PlaceCase{"ExecutableNotInMacOS", "Foo.app/Contents/Resources/orrin-vale-launcher",
                  "Foo.app/Contents/Info.plist", false},
        PlaceCase{"BareNameDotApp", ".app/Contents/MacOS/orrin-vale-launcher",
                  ".app/Contents/Info.plist", false},
        // A folder named Info.plist is not the bundle's file.
        PlaceCase{"InfoPlistFolder", "Bar.app/Contents/MacOS/orrin-vale-launcher",
                  "Bar.app/Contents/Info.plist/x", false},
        // A bundle nested in another bundle's folders is still its own bundle.
        PlaceCase{"NestedInOtherBundle",
                  "Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/orrin-vale-launcher",
                  "Outer.app/Contents/Helpers/Inner.app/Contents/Info.plist", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherPlace, BundleWithoutHomeIsRefusedWithoutWritingIntoIt) {
    TempDir tmp;
    const std::string bundle = tmp.path() + "/Orrin Vale.app";
    const std::string exe = bundle + "/Contents/MacOS/orrin-vale-launcher";
    ASSERT_FALSE(mkdirAll(dirName(exe), 0755));
    ASSERT_FALSE(writeFile(exe, "#!/bin/sh\n", 0755));
    ASSERT_FALSE(writeFile(bundle + "/Contents/Info.plist", "<plist/>", 0644));
    // The home field stays at its default, which stands for HOME being unset. The call must fail
    // rather than fall back to the executable's folder, and must leave root empty.
    launcherEnv env;
    Error e = settleLauncherPlace(env, exe);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("HOME is not set"), std::string::npos) << e.message();
    EXPECT_EQ(env.root, "");
    Result<std::vector<std::string>> names = namesIn(bundle + "/Contents/MacOS");
    ASSERT_TRUE(names);
    // The executable written above is the one entry expected, so a log or any other file left
    // beside it would fail the test.
    EXPECT_EQ(names->size(), 1u);
}

TEST(LauncherPlace, TranslocatedBundleCannotUpdateItself) {
    TempDir tmp;
    const std::string mount = tmp.path() + "/mnt";
    const std::string bundle = mount + "/AppTranslocation/1F2E/d/Orrin Vale.app";
    const std::string exe = bundle + "/Contents/MacOS/orrin-vale-launcher";
    ASSERT_FALSE(mkdirAll(dirName(exe), 0755));
    ASSERT_FALSE(writeFile(exe, "#!/bin/sh\n", 0755));
    ASSERT_FALSE(writeFile(bundle + "/Contents/Info.plist", "<plist/>", 0644));
    launcherEnv env;
    env.home = tmp.path() + "/home";
    // Stands in for the mount macOS uses when it runs a downloaded app from a translocated path.
    // The bundle lies below it, and that is no error: the root is settled as usual, and only
    // self-update is blocked, with a message naming the bundle.
    env.translocationMount = mount;
    ASSERT_FALSE(settleLauncherPlace(env, exe));
    EXPECT_EQ(env.root, env.home + "/Library/Application Support/Orrin Vale");
    EXPECT_NE(env.selfUpdateBlocked.find(bundle), std::string::npos) << env.selfUpdateBlocked;
}

}  // namespace
}  // namespace ov
