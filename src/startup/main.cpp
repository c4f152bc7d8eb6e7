// The launcher's entry point: settle where we live, open the log, pick up a staged update,
// refuse to run from inside an archive, then hand over to the console or the window session.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/buildinfo.h"
#include "core/launcher_env.h"
#include "core/log.h"
#include "core/switches.h"
#include "core/target.h"
#include "core/temp_file.h"
#include "host/system_proxy.h"
#include "install/game_update.h"
#include "selfupdate/app_bundle.h"
#include "selfupdate/relaunch.h"
#include "session/app.h"
#include "startup/console_session.h"
#include "startup/environment.h"
#include "startup/fatal.h"
#include "transfer/http_client.h"
#include "transfer/http_proxy.h"

namespace ov {
namespace {

constexpr const char* kTitle = "Orrin Vale";
constexpr const char* kDefaultRepo = "Maelbrook/orrin-vale";
// Names the zip this very build is shipped in, and the executable it holds.
std::string zipMessage() {
    return "Don't run the launcher from inside the zip.\nExtract " + assetNames().launcher +
           " to a folder, then double-click orrin-vale-launcher.";
}

// Settles every request's proxy: the environment's variables when any is set, else the
// system's settings (on a Mac, its network settings; elsewhere the stand-in platform's).
void settleProxies() {
    const ProxyEnvironment fromEnv = readProxyEnvironment();
    SystemProxies system;
    if (!fromEnv.any()) {
        Result<SystemProxies> read = readSystemProxies();
        if (read) {
            system = *read;
        } else {
            logf("%s; requests go straight to their hosts", read.error().message().c_str());
        }
    }
    HttpProxySettings settings = httpProxySettings(system, fromEnv);
    if (!settings.fromEnvironment &&
        (!settings.httpProxy.empty() || !settings.httpsProxy.empty() ||
         !settings.untranslated.empty() || settings.autoConfigIgnored)) {
        logf("%s", describeProxySettings(settings).c_str());
    }
    setHttpProxy(std::move(settings));
}

[[noreturn]] void launcherMain(const std::string& startCwd, const Error& cwdError) {
    // Everything below runs on the process's initial thread; the window loop needs it there.
    launcherEnv env;
    readSettings(env, kDefaultRepo);
    setTempFolder(env.tempDir);
    setHttpTrust({env.certFile, env.certDir});
    Result<std::string> exe = resolveExecutablePath(reportedExecutablePath(), startCwd, cwdError);
    if (!exe) fatal(env, "locate launcher: %s", exe.error().message().c_str());

    if (Error e = settleLauncherPlace(env, *exe))
        fatal(env, "root folder: %s", e.message().c_str());
    setupLog(env.root);
    env.token = loadGitHubToken(env.root);
    settleProxies();
    if (*build::releasePublicKey) {
        // The build refuses a key that does not parse, so this cannot fail in a real build.
        Result<MinisignKey> key = parseMinisignKey(build::releasePublicKey);
        if (!key) fatal(env, "built-in release key: %s", key.error().message().c_str());
        env.releaseKey = *key;
    }
    logf("Orrin Vale launcher %s", build::version);
    logf("OS=%s arch=%s repo=%s", kTargetOS, kTargetArch, env.repo.c_str());
    if (!env.selfUpdateBlocked.empty()) {
        logf("%s. %s", env.selfUpdateBlocked.c_str(), kMoveToApplications);
    } else {
        applyPendingLauncherUpdate(
            LauncherPlace{.exe = env.exe, .root = env.root, .bundle = env.bundle},
            modeArguments(env.mode), env.rootLockWait);
    }

    if (runningFromTemp(env.exe)) {
        const std::string message = zipMessage();
        if (env.mode != LaunchMode::Console) nativeAlert(kTitle, message);
        fatal(env, "%s", message.c_str());
    }

    if (env.mode == LaunchMode::Console) {
        runHeadless(env);
        exitProcess(0);
    }

    if (Error err = runGUI(env)) {
        logf("gui failed: %s", err.message().c_str());
        if (env.alertOnWindowFailure) nativeAlert(kTitle, err.message());
        fatal(env, "%s", err.message().c_str());
    }
    exitProcess(0);
}

}  // namespace
}  // namespace ov

int main(int argc, char** argv) {
    // A write to a closed pipe (a console or log reader that went away) must fail like any
    // other write, which the log ignores, instead of ending the launcher in the middle of an
    // update. The game gets the default back when it is started.
    ::signal(SIGPIPE, SIG_IGN);
    ov::setCommandLine(argc, argv);
    std::string cwd;
    ov::Error cwdError;
    if (char* wd = ::getcwd(nullptr, 0)) {
        cwd = wd;
        ::free(wd);
    } else {
        cwdError = ov::errnoError("getwd", "", errno);
    }
    ov::launcherMain(cwd, cwdError);
}
