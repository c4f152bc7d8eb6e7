// The latest-release query failing: without a game the launcher explains and stops with exit
// code 1; with a game installed it starts that game unchanged and ends with 0.
#include <gtest/gtest.h>

#include "fault_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

using relserver::Fault;

// Every failing answer to the latest-release request is a row in one table, and both tests run the
// launcher once per row against a single local server. A row sets either a transport fault or an
// HTTP status, and its error fragments are then looked for, in order, in what the launcher wrote.
// The first test starts without a game and expects no download; the second installs one beforehand
// and expects it untouched after each failed query.
constexpr const char* kLatest = "/releases/latest";

struct QueryCase {
    const char* name;
    Fault fault;
    // Rows with a fault leave this 0 and rows with a status leave the fault None, so each row
    // exercises one kind of failure.
    int status;
    std::vector<std::string> errorParts;  // in this order in the error text
};

const std::vector<QueryCase>& queryCases() {
    static const std::vector<QueryCase> cases = {
        {"500 answer",
         Fault::None,
         500,
         {"github 500 Internal Server Error: {\"message\": \"injected failure\"}"}},
        {"403 answer", Fault::None, 403, {"github 403 Forbidden: {\"message\": "}},
        {"wrong shape", Fault::WrongShape, 0, {"json: cannot unmarshal number", "tag_name"}},
        {"connection dropped mid-body",
         Fault::DropMidBody,
         0,
         {"GET http://", ": transfer closed with ", " bytes remaining"}},
        {"redirect loop", Fault::RedirectLoop, 0, {"GET http://", "stopped after 10 redirects"}},
    };
    return cases;
}

class ReleaseQueryFaults : public FaultRun {};

TEST_F(ReleaseQueryFaults, WithoutGameExplainsAndStops) {
    startFaultyServer();
    publish("v1.0.61", {{kGameAsset, gameZip()}});
    for (const QueryCase& c : queryCases()) {
        SCOPED_TRACE(c.name);
        // Both settings are made for each row, even when one is None or 0: the server lives on
        // across rows, and the previous row's failure must not mix with this one.
        breakRequestsEndingIn(kLatest, c.fault);
        failRequestsEndingIn(kLatest, c.status);
        LauncherRun run = runLauncher();
        EXPECT_EQ(run.exitCode, 1);
        // rfind from position 0 can match only at the very start, so nothing may be printed before
        // this message.
        EXPECT_EQ(run.err.rfind("Could not reach GitHub: ", 0), 0u) << run.err;
        EXPECT_TRUE(inOrder(run.err, c.errorParts)) << run.err;
        EXPECT_NE(run.log.find("ERROR Could not reach GitHub: "), std::string::npos) << run.log;
        EXPECT_FALSE(pathExists(gameDir()));
        EXPECT_EQ(served(kGameAsset), 0);
        expectClean(run);
    }
}

TEST_F(ReleaseQueryFaults, WithGameStartsItUnchanged) {
    startFaultyServer(kToken);
    installGame("v1.0.61");
    publish("v1.0.62", {{kGameAsset, gameZip()}});
    size_t source = 0;
    for (const QueryCase& c : queryCases()) {
        SCOPED_TRACE(c.name);
        breakRequestsEndingIn(kLatest, c.fault);
        failRequestsEndingIn(kLatest, c.status);
        // The index wraps round the list, so the rows share out the token sources instead of
        // running every pairing.
        const TokenSource& ts = tokenSources()[source++ % tokenSources().size()];
        // The log carries over from row to row, so its size before the run marks where this run's
        // lines begin. Without the cut, a later row could pass on an earlier row's text.
        const size_t logBefore = readOr(root_ + "/launcher.log", "").size();
        LauncherRun run = runLauncher(useTokenSource(ts));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string log = run.log.substr(std::min(logBefore, run.log.size()));
        std::vector<std::string> expected = {"Could not reach GitHub ("};
        expected.insert(expected.end(), c.errorParts.begin(), c.errorParts.end());
        expected.insert(expected.end(), {"). Starting local install.\n", "Starting " + gameExe(),
                                         "Game is running."});
        EXPECT_TRUE(inOrder(log, expected)) << log;
        expectGameIntact("v1.0.61");
        expectClean(run, {"github_token.txt", "github.token"});
        expectNoToken(run, kToken);
    }
    expectAuthorizationStayedHome();
    expectLauncherRuns();
}

}  // namespace
}  // namespace ov::testing
