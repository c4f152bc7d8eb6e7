// Publisher-signed releases end to end. A launcher built with the publisher's public key (made
// for this build by minisign, see CMakeLists.txt) installs and stages only archives that the
// matching secret key signed, in either of minisign's formats; every other signature, or none,
// leaves the installed game and the launcher exactly as they were. A launcher built without a
// key never asks for a signature.
#include <gtest/gtest.h>

#include "core/buildinfo.h"
#include "core/minisign.h"
#include "fault_fixture.h"
#include "test_support/file_probe.h"
#include "test_support/minisign_tool.h"

namespace ov::testing {
namespace {

// Each test puts a release on disk, signs or spoils its assets, and runs a launcher against the
// local server to see what it accepts. SetUp swaps in a launcher that carries the publisher's key,
// and one table of spoiled signatures is applied first to the game archive and then to the
// launcher archive. The outcomes differ: a refused game archive ends the run with exit code 1,
// while a refused launcher archive is skipped and the game still starts. Assets must be published
// before they are signed, because signing reads the published file.
constexpr const char* kComment = "orrin vale release\tbuild 4711";

class SignedReleases : public FaultRun {
  protected:
    // The base SetUp runs first, and only then is exe() overwritten with the signing build. The
    // key id is worked out from the public key's text, as the pair differs from build to build. A
    // fatal failure here keeps the test body from running, so tests can rely on both key pairs and
    // keyId_.
    void SetUp() override {
        FaultRun::SetUp();
        ASSERT_TRUE(publisher_.ok()) << "no publisher key in " << OV_SIGNING_KEY_DIR;
        ASSERT_TRUE(intruder_.ok()) << "minisign -G failed";
        Result<MinisignKey> key = parseMinisignKey(publisher_.pubText());
        ASSERT_TRUE(key.ok());
        keyId_ = minisignKeyIdText(key->id);
        Result<std::string> bytes = readFile(OV_SIGNED_LAUNCHER_PATH);
        ASSERT_TRUE(bytes.ok());
        launcher_ = *bytes;
        ASSERT_FALSE(writeFile(exe(), launcher_, 0755));
    }

    // Signs tag's asset file into "<asset>.minisig" beside it.
    void sign(const std::string& tag, const std::string& asset, const MinisignKeyPair& keys,
              bool legacy = false) {
        const std::string file = tagDir(tag) + "/" + asset;
        // An empty result counts as a failed signing. ASSERT leaves only this helper, so the
        // caller carries on with the test already marked as failed.
        ASSERT_FALSE(keys.sign(file, file + ".minisig", legacy, kComment).empty());
    }
    // Overwrites whatever sign() left there, which lets a spoiler start from a genuine signature
    // and change it.
    void setSignature(const std::string& tag, const std::string& asset, const std::string& text) {
        ASSERT_FALSE(writeFile(tagDir(tag) + "/" + asset + ".minisig", text, 0644));
    }
    std::string signature(const std::string& tag, const std::string& asset) {
        return readOr(tagDir(tag) + "/" + asset + ".minisig");
    }

    // Installs tag's game from a signed release through a normal run.
    void installSignedGame(const std::string& tag) {
        publish(tag, {{kGameAsset, gameZip()}});
        sign(tag, kGameAsset, publisher_);
        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
        // Remembered only once the exit code and version are checked, so that a failed install
        // does not become the reference for later expectGameIntact calls.
        rememberInstalledGame();
    }

    // kComment contains a tab, so a match also requires the launcher to log that tab unchanged.
    std::string verifiedLine(const std::string& asset) const {
        return "Signature of " + asset + " verified: key " + keyId_ + ", trusted comment \"" +
               kComment + "\"\n";
    }
    // Callers add what surrounds it: "update game: " for the game archive, "launcher update
    // skipped: " for the launcher, and parentheses when a manifest is refused and the whole game
    // is downloaded.
    std::string refusal(const std::string& asset, const std::string& reason) const {
        return "signature check failed for asset " + asset + ": " + reason;
    }

    MinisignKeyPair publisher_{OV_SIGNING_KEY_DIR, "publisher", false};
    // The second pair goes into the test's temporary folder. tmp_ belongs to the base class and is
    // therefore already built when this initialiser reads it.
    MinisignKeyPair intruder_{tmp_.path(), "intruder"};
    std::string keyId_;
};

// One way of spoiling the signature of a release's asset, and the reason the launcher gives.
struct Spoiler {
    const char* name;
    // Runs after the release is published and does any signing itself, so an entry that does
    // nothing leaves the asset unsigned.
    std::function<void(const std::string& tag, const std::string& asset)> spoil;
    std::function<std::string(const std::string& asset)> reason;
    bool archiveFetched;  // only a signature that checks out so far lets the download start
};

class SignedReleasesSpoiled : public SignedReleases {
  protected:
    // The entries capture this and copies of the key ids, so the list is built inside each test,
    // after SetUp has filled keyId_, and must not outlive the fixture.
    std::vector<Spoiler> spoilers() {
        Result<MinisignKey> intruderKey = parseMinisignKey(intruder_.pubText());
        // An unreadable key gives "?", which makes the one entry that quotes this id fail on its
        // text instead of reading a missing result.
        const std::string intruderId = intruderKey ? minisignKeyIdText(intruderKey->id) : "?";
        // Turns a constant text into a reason function that ignores the asset name. The text is
        // captured by value because the returned lambda is called long after this one has ended.
        auto fixed = [](std::string text) { return [text](const std::string&) { return text; }; };
        return {
            {"archive changed after signing",
             [this](const std::string& tag, const std::string& asset) {
                 // Signing has to come before the rewrite: the signature is then genuine but
                 // covers bytes that are no longer there. That shows only when the archive itself
                 // is checked, which is why this is the one entry with archiveFetched true.
                 sign(tag, asset, publisher_);
                 // Still a good archive, only not the one the publisher signed.
                 ASSERT_FALSE(writeFile(tagDir(tag) + "/" + asset,
                                        zipBytes({unixFile("OrrinVale", "#!/bin/sh\n", 0755),
                                                  unixFile(kLauncherName, "#!/bin/sh\n", 0755)}),
                                        0644));
             },
             fixed("the signature does not match the file"), true},
            {"trusted comment changed",
             [this](const std::string& tag, const std::string& asset) {
                 sign(tag, asset, publisher_);
                 std::string text = signature(tag, asset);
                 // "build 4711" is 10 characters long and so is its replacement, so one digit
                 // changes and the layout stays. The signature over the file still holds; only the
                 // one that covers the trusted comment breaks, and that can be seen without the
                 // archive.
                 size_t at = text.find("build 4711");
                 ASSERT_NE(at, std::string::npos);
                 setSignature(tag, asset, text.replace(at, 10, "build 4712"));
             },
             fixed("the signature of the trusted comment does not verify"), false},
            {"signed by another key",
             [this](const std::string& tag, const std::string& asset) {
                 // This signature is valid in itself and is refused for its key alone, so the
                 // reason names both ids.
                 sign(tag, asset, intruder_);
             },
             fixed("signed by key " + intruderId + ", not by the publisher's key " + keyId_),
             false},
            {"no signature", [](const std::string&, const std::string&) {},
             [](const std::string& asset) { return "the release has no " + asset + ".minisig"; },
             false},
            {"oversized signature",
             [this](const std::string& tag, const std::string& asset) {
                 sign(tag, asset, publisher_);
                 // The 5000 added newlines exceed the 4096 byte limit whatever the signature's own
                 // length, and the genuine text stays in front, so size is the only thing wrong.
                 setSignature(tag, asset, signature(tag, asset) + std::string(5000, '\n'));
             },
             fixed("malformed signature: larger than 4096 bytes"), false},
            {"garbled signature",
             [this](const std::string& tag, const std::string& asset) {
                 setSignature(tag, asset, "<html><body>Signature not found</body></html>\n");
             },
             fixed("malformed signature: the first line is not an untrusted comment"), false},
        };
    }

    // What launcher.log gained since the last call.
    std::string newLog(const LauncherRun& run) {
        // With 300 characters seen and a log of 500, this returns the last 200. The min keeps
        // substr from throwing should the log ever be shorter than before. Each call moves the
        // mark, so call it once per run and keep the result.
        std::string gained = run.log.substr(std::min(logSeen_, run.log.size()));
        logSeen_ = run.log.size();
        return gained;
    }
    size_t logSeen_ = 0;
};

// The parameter is sign()'s legacy flag, so the same update runs once for each signature format.
class SignedUpdate : public SignedReleases, public ::testing::WithParamInterface<bool> {};

TEST_P(SignedUpdate, SignedGameAndLauncherAreInstalledWithOneLineEach) {
    const bool legacy = GetParam();
    const std::string tag = "v" + nextVersion();
    const std::string next = nextLauncherBytes();
    publish(tag, {{kGameAsset, gameZip()}, {kLauncherAsset, launcherZip(next)}});
    sign(tag, kGameAsset, publisher_, legacy);
    sign(tag, kLauncherAsset, publisher_, legacy);
    startFaultyServer();

    // The console restarts into the new launcher, which then starts the game.
    LauncherRun run = runLauncher({{"ORRIN_VALE_LAUNCHER_HEADLESS", "1"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The game is started by the new launcher after the restart, so the test waits for that line
    // before it looks at the log.
    std::string log = waitForLog("Game is running.");
    // The order shows that the game is verified before the launcher step begins, and that the
    // launcher's signature is accepted before the restart. "(none)" is the installed version, as
    // this test starts without a game.
    EXPECT_TRUE(inOrder(
        log, {"Updating game (none) → " + tag, verifiedLine(kGameAsset), "Updating launcher…\n",
              verifiedLine(kLauncherAsset), "Launcher updated. Restarting…\n", "Game is running."}))
        << log;
    // The trusted comment shows in those two lines and nowhere else; the untrusted one nowhere.
    EXPECT_EQ(occurrences(log, kComment), 2) << log;
    EXPECT_EQ(occurrences(run.err, kComment), 0);
    EXPECT_EQ(occurrences(log + run.out + run.err, "untrusted comment"), 0);
    // One request per asset over the whole run: the restarted launcher must not fetch signatures
    // again.
    EXPECT_EQ(served(".minisig"), 2);
    EXPECT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binaries on a mismatch.
    EXPECT_TRUE(readOr(exe()) == next) << "the signed launcher was not swapped in";
    expectClean(run);
}

// The name function labels false "Prehashed" and true "Legacy"; without it the two runs would only
// be numbered.
INSTANTIATE_TEST_SUITE_P(Formats, SignedUpdate, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Legacy" : "Prehashed"; });

TEST_F(SignedReleasesSpoiled, GameArchiveIsRefusedAndTheInstalledGameStays) {
    startFaultyServer();
    installSignedGame("v1.0.61");
    // Skips what the signed install logged. Its "Starting " and " verified: " lines would
    // otherwise break the zero counts for the first spoiler.
    logSeen_ = readOr(root_ + "/launcher.log").size();
    // Six spoilers give v1.0.70 to v1.0.75, all newer than the installed v1.0.61, so each run sees
    // an update. A fresh tag also keeps one spoiler's files out of the next one's release.
    int tagN = 70;
    for (const Spoiler& s : spoilers()) {
        SCOPED_TRACE(s.name);
        const std::string tag = "v1.0." + std::to_string(tagN++);
        publish(tag, {{kGameAsset, gameZip()}});
        s.spoil(tag, kGameAsset);
        // The server's count runs on through the loop, so only the difference from this value
        // belongs to the coming run.
        const int fetched = served(kGameAsset);
        LauncherRun run = runLauncher();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "update game: " + refusal(kGameAsset, s.reason(kGameAsset)) + "\n");
        const std::string log = newLog(run);
        EXPECT_EQ(occurrences(log, "Starting "), 0) << "a game was started";
        EXPECT_EQ(occurrences(log, " verified: "), 0);
        EXPECT_EQ(served(kGameAsset) - fetched, s.archiveFetched ? 1 : 0);
        expectGameIntact("v1.0.61");
        EXPECT_TRUE(readOr(exe()) == launcherBytes());
        expectClean(run);
    }
    // A signature the release cannot deliver refuses the same way.
    publish("v1.0.90", {{kGameAsset, gameZip()}});
    sign("v1.0.90", kGameAsset, publisher_);
    // Here the signature is good and part of the release, but fetching it fails. The reason
    // therefore quotes the 404 instead of saying that the release has no such file.
    failRequestsEndingIn(".minisig", 404);
    const int fetched = served(kGameAsset);
    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "update game: " +
                           refusal(kGameAsset, std::string("download ") + kGameAsset +
                                                   ".minisig: 404 Not Found") +
                           "\n");
    EXPECT_EQ(served(kGameAsset), fetched) << "the archive is fetched only once it is signed";
    expectGameIntact("v1.0.61");
}

TEST_F(SignedReleasesSpoiled, LauncherArchiveIsNeverStagedWithoutThePublishersSignature) {
    startFaultyServer();
    // Zipping the launcher takes seconds; each release gets its own copy of the same archive.
    const std::string launcher = launcherZip(nextLauncherBytes());
    int tagN = 70;
    for (const Spoiler& s : spoilers()) {
        SCOPED_TRACE(s.name);
        const std::string tag = "v1.0." + std::to_string(tagN++);
        publish(tag, {{kGameAsset, gameZip()}, {kLauncherAsset, launcher}});
        // The game archive is properly signed in every round, so the launcher's signature alone is
        // in question and the game step can finish.
        sign(tag, kGameAsset, publisher_);
        s.spoil(tag, kLauncherAsset);
        LauncherRun run = runLauncher();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string log = newLog(run);
        // The refusal must come after the game is verified and before it starts, which shows that
        // a bad launcher archive costs only its own step.
        EXPECT_TRUE(inOrder(log, {verifiedLine(kGameAsset), "Updating launcher…\n",
                                  "launcher update skipped: " +
                                      refusal(kLauncherAsset, s.reason(kLauncherAsset)) + "\n",
                                  "Game is running."}))
            << log;
        EXPECT_EQ(readOr(gameDir() + "/.version"), tag + "\n") << "the game step goes on";
        EXPECT_TRUE(readOr(exe()) == launcherBytes()) << "the launcher changed";
        // Checking the executable alone would miss an archive that was unpacked beside it to be
        // swapped in later, so the staged file and the version marker must be absent too.
        EXPECT_FALSE(pathExists(exe() + ".new")) << "an unsigned launcher was staged";
        EXPECT_FALSE(pathExists(root_ + "/.launcher-version"));
        expectClean(run);
    }
}

// Partial updates hold no whole archive to check, so the signed file manifest stands for it; an
// unsigned manifest falls back to the whole archive, which must then be signed itself.
TEST_F(SignedReleases, FileManifestNeedsThePublishersSignatureToo) {
    // The packing script signs with "<dir>/minisign.key".
    const std::string keyDir = tmp_.path() + "/pack-key";
    ASSERT_FALSE(mkdirAll(keyDir, 0700));
    // The build's secret key is called publisher.key, so it is copied under the name the script
    // looks for, readable by its owner alone.
    ASSERT_FALSE(
        writeFile(keyDir + "/minisign.key", readOr(OV_SIGNING_KEY_DIR "/publisher.key"), 0600));
    ASSERT_FALSE(writeFile(keyDir + "/minisign.pub", publisher_.pubText(), 0644));
    const std::string manifest = std::string(kGameAsset) + ".files.json";
    startFaultyServer();
    size_t seen = 0;
    // Does the job of newLog(), which belongs to the spoiler fixture and is not available here.
    auto nextLog = [&](const LauncherRun& run) {
        std::string gained = run.log.substr(std::min(seen, run.log.size()));
        seen = run.log.size();
        return gained;
    };

    packSampleRelease("v1.0.61", {"--sign", keyDir});
    LauncherRun first = runLauncher();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // Called only to move the mark past the first install, which downloads and verifies the whole
    // archive. Those lines would upset the zero count after the partial update.
    nextLog(first);
    rememberInstalledGame();

    packSampleRelease("v1.0.62", {"--sign", keyDir});
    LauncherRun partial = runLauncher();
    EXPECT_EQ(partial.exitCode, 0) << partial.err;
    std::string log = nextLog(partial);
    // The match stops at the key id because the packing script made this signature, not sign(), so
    // kComment cannot be expected in it.
    EXPECT_NE(log.find("Signature of " + manifest + " verified: key " + keyId_), std::string::npos)
        << log;
    EXPECT_EQ(occurrences(log, "Signature of " + std::string(kGameAsset) + " verified"), 0)
        << "the partial update downloaded the whole archive: " << log;
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.62\n");

    packSampleRelease("v1.0.63", {"--sign", keyDir});
    // Only the manifest's signature goes; the manifest and the archive's own signature stay. That
    // blocks the partial route and leaves the whole download open.
    ASSERT_FALSE(removeAll(tagDir("v1.0.63") + "/" + manifest + ".minisig"));
    LauncherRun fallback = runLauncher();
    EXPECT_EQ(fallback.exitCode, 0) << fallback.err;
    log = nextLog(fallback);
    EXPECT_TRUE(
        inOrder(log, {"Fetching only the changed files did not work (" +
                          refusal(manifest, "the release has no " + manifest + ".minisig") +
                          "); downloading the whole game\n",
                      "Signature of " + std::string(kGameAsset) + " verified: key " + keyId_,
                      "Game is running."}))
        << log;
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.63\n");

    packSampleRelease("v1.0.64", {"--sign", keyDir});
    ASSERT_FALSE(removeAll(tagDir("v1.0.64") + "/" + manifest + ".minisig"));
    // With both signatures gone, the fallback is reached and refused as well. The error then names
    // the archive, the last thing tried, and not the manifest.
    ASSERT_FALSE(removeAll(tagDir("v1.0.64") + "/" + kGameAsset + ".minisig"));
    LauncherRun refused = runLauncher();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "update game: " +
                               refusal(kGameAsset, std::string("the release has no ") + kGameAsset +
                                                       ".minisig") +
                               "\n");
    expectGameIntact("v1.0.63");
    expectClean(refused, {".game-files"});  // the partial update's digest cache stays by design
}

// The launcher built without a key: signatures, good or garbage, are never even fetched.
TEST_F(FaultRun, LauncherWithoutKeyFetchesNoSignature) {
    ASSERT_EQ(std::string(build::releasePublicKey), "") << "the plain test build has no key";
    const std::string tag = "v" + nextVersion();
    // Garbage would be refused by a launcher that checked it, so a completed update of both assets
    // shows that it was not consulted.
    publish(tag, {{kGameAsset, gameZip()},
                  {std::string(kGameAsset) + ".minisig", "garbage"},
                  {kLauncherAsset, launcherZip(nextLauncherBytes())},
                  {std::string(kLauncherAsset) + ".minisig", "garbage"}});
    startFaultyServer();
    LauncherRun run = runLauncher({{"ORRIN_VALE_LAUNCHER_HEADLESS", "1"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string log = waitForLog("Game is running.");
    EXPECT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
    // nextLauncherBytes() is called a second time here, so the check relies on it returning the
    // same bytes as when the archive was built.
    EXPECT_TRUE(readOr(exe()) == nextLauncherBytes()) << "the launcher update went through";
    // Both statuses are counted, so a request for a signature would show whether or not the server
    // had the file.
    EXPECT_EQ(served(".minisig", 200) + served(".minisig", 404), 0);
    EXPECT_EQ(occurrences(log, "Signature"), 0) << log;
}

}  // namespace
}  // namespace ov::testing
