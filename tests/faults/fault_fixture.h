// Scaffolding for the fault scenarios: the end-to-end launcher fixture with a release server
// that can also break its answers, the token's sources, folders made unchangeable even for
// root, and the checks every scenario ends with (installed game intact, launcher runnable,
// nothing left behind, no token anywhere, Authorization only where it belongs).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "launcher_fixture.h"

namespace ov::testing {

inline constexpr const char* kGameAsset = "orrin-vale-linux.zip";
inline constexpr const char* kLauncherAsset = "orrin-vale-launcher-linux.zip";

// Sets the immutable attribute on a file or folder (which even root cannot rename, write into
// or remove) and clears it again when it goes out of scope.
class Immutable {
  public:
    explicit Immutable(std::string path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    // False when the file system or the process's rights do not allow the attribute.
    bool ok() const { return ok_; }

  private:
    std::string path_;
    bool ok_ = false;
};

// One place the launcher can take its token from.
struct TokenSource {
    const char* name;
    std::map<std::string, std::string> env;  // extra environment for the run
    const char* file;                        // token file written into the root, or nullptr
};

class FaultRun : public LauncherE2E {
  protected:
    // Every source of kToken: both variables and both token files.
    static const std::vector<TokenSource>& tokenSources();

    // startServer with a fault for requests whose path ends in the given suffix.
    void startFaultyServer(const std::string& token = "");
    void breakRequestsEndingIn(const std::string& suffix, relserver::Fault fault);

    // Installs tag's game through a normal run, then leaves the server running.
    void installGame(const std::string& tag);
    // Prepares the root for a token source and returns the run's extra environment.
    std::map<std::string, std::string> useTokenSource(const TokenSource& s);

    // The game folder holds exactly what installGame put there.
    void expectGameIntact(const std::string& tag);
    // The launcher file is the original program, executable, and still starts.
    void expectLauncherRuns();
    // token appears in no stream of the run and in no file under the root or temporary folder
    // (the token files and launcher executables themselves excepted).
    void expectNoToken(const LauncherRun& run, const std::string& token);
    // Authorization reached only the address first asked (127.0.0.1); requests to the other
    // host name carried none. Returns how many requests went to the other host.
    int expectAuthorizationStayedHome();

    std::string gameExe() const { return gameDir() + "/OrrinVale"; }
    std::string installedGame_;
    std::vector<std::string> installedFiles_ = {".version", "OrrinVale"};
    // Takes the installed game as the one later checks expect unchanged.
    void rememberInstalledGame();

    // Faults on file downloads for the next startFaultyServer.
    relserver::DownloadFaults downloadFaults_;
    std::mutex kindMu_;
    std::string kindSuffix_;
    relserver::Fault kind_ = relserver::Fault::None;
};

}  // namespace ov::testing
