#include "release/release_assets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "release/archive_parts.h"

namespace ov {
namespace {

const std::string kSha(64, 'a');

TEST(ParseDigest, OnlySha256AndItsHexLowerCased) {
    struct Case {
        std::string digest;
        bool sha256;
        std::string hex;
        bool wellFormed;
    };
    const Case cases[] = {
        {"sha256:" + std::string(64, 'A'), true, kSha, true},
        {"SHA256:" + kSha, true, kSha, true},
        {"Sha256:" + kSha, true, kSha, true},
        {"sha512:" + kSha, false, "", false},
        // Listed as SHA-256 but not a digest: still checked (and so refused) by a download.
        {"sha256:" + kSha.substr(1), true, kSha.substr(1), false},
        {"sha256:not-hex", true, "not-hex", false},
        {"sha256:" + kSha + "0", true, kSha + "0", false},
        {"sha256:", true, "", false},
        {"sha25", false, "", false},
        {"", false, "", false},
    };
    for (const Case& c : cases) {
        const ListedDigest d = parseDigest(c.digest);
        EXPECT_EQ(d.sha256, c.sha256) << c.digest;
        EXPECT_EQ(d.hex, c.hex) << c.digest;
        EXPECT_EQ(d.wellFormed(), c.wellFormed) << c.digest;
    }
}

TEST(ResolveAssets, EachAssetOnceByExactNameWithItsSignatureAddressAndDigest) {
    const AssetNames names{"game.zip", "launcher.zip"};
    ghRelease r;
    r.TagName = "v2.0.0";
    r.Assets = {
        {"game.zip", "api/g", "pub/g", "SHA256:" + kSha, 10},
        {"game.zip.minisig", "api/gs", "pub/gs", "", 1},
        {"game.zip.files.json", "api/m", "pub/m", "sha256:" + kSha, 2},
        {"launcher.zip", "", "pub/l1", "", 3},
        {"launcher.zip", "api/l2", "pub/l2", "", 4},
        {"Launcher.zip.minisig", "api/ls", "pub/ls", "", 5},
        {"patchnotes.json", "api/n", "pub/n", "", 6},
    };

    const ReleaseAssets a = resolveAssets(r, "", names);
    EXPECT_EQ(a.tag, "v2.0.0");
    EXPECT_EQ(a.names.game, "game.zip");
    ASSERT_TRUE(a.game);
    EXPECT_EQ(a.game->file.listed.Size, 10);
    EXPECT_EQ(a.game->file.from.url, "pub/g");
    EXPECT_FALSE(a.game->file.from.asset);
    EXPECT_TRUE(a.game->file.digest.wellFormed());
    EXPECT_EQ(a.game->file.digest.hex, kSha);
    ASSERT_TRUE(a.game->signature);
    EXPECT_EQ(a.game->signature->listed.Name, "game.zip.minisig");
    ASSERT_TRUE(a.manifest);
    EXPECT_EQ(a.manifest->file.from.url, "pub/m");
    EXPECT_FALSE(a.manifest->signature);
    ASSERT_TRUE(a.launcher);
    EXPECT_EQ(a.launcher->file.from.url, "pub/l1") << "the first asset of the name";
    EXPECT_FALSE(a.launcher->signature) << "names are matched with their case";
    EXPECT_FALSE(a.launcher->file.digest.sha256);
    ASSERT_TRUE(a.patchNotes);
    EXPECT_EQ(a.patchNotes->from.url, "pub/n");

    // With a token an asset is fetched through its API address, where it has one.
    const ReleaseAssets t = resolveAssets(r, "tok", names);
    EXPECT_EQ(t.game->file.from.url, "api/g");
    EXPECT_TRUE(t.game->file.from.asset);
    EXPECT_EQ(t.launcher->file.from.url, "pub/l1");
    EXPECT_FALSE(t.launcher->file.from.asset);

    ghRelease bare;
    bare.TagName = "v3";
    const ReleaseAssets none = resolveAssets(bare, "", names);
    EXPECT_EQ(none.tag, "v3");
    EXPECT_FALSE(none.game || none.manifest || none.launcher || none.patchNotes);
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

const std::string kPartSha(64, 'c');

ghRelease releaseInParts(int parts) {
    ghRelease r;
    r.TagName = "v4.0.0";
    for (int n = 1; n <= parts; ++n) {
        const std::string name = partAssetName("game.zip", size_t(n));
        r.Assets.push_back({name, "", "https://example.test/" + name, "sha256:" + kPartSha, 100});
        r.Assets.push_back(
            {name + ".minisig", "", "https://example.test/" + name + ".minisig", "", 1});
    }
    r.Assets.push_back({"game.zip.files.json", "", "pub/m", "sha256:" + kPartSha, 2});
    return r;
}

FileManifest partsManifest(int parts) {
    FileManifest m;
    m.archive = "game.zip";
    m.archiveSha256 = std::string(64, 'b');
    for (int n = 1; n <= parts; ++n) {
        m.parts.push_back({partAssetName("game.zip", size_t(n)), 100, kPartSha});
        m.archiveSize += 100;
    }
    return m;
}

TEST(ResolveAssets, AGameInPartsAsFarAsItsPartsRunOn) {
    const AssetNames names{"game.zip", "launcher.zip"};
    ghRelease r = releaseInParts(3);
    r.Assets.push_back({"game.zip.005", "", "pub/5", "", 100});  // after a gap: not a part
    const ReleaseAssets a = resolveAssets(r, "", names);
    EXPECT_FALSE(a.game);
    EXPECT_TRUE(gameInParts(a));
    ASSERT_EQ(a.gameParts.size(), 3u);
    EXPECT_EQ(a.gameParts[2].file.listed.Name, "game.zip.003");
    ASSERT_TRUE(a.gameParts[2].signature);
    EXPECT_EQ(a.gameParts[2].signature->listed.Name, "game.zip.003.minisig");
    ASSERT_TRUE(a.manifest);

    // A whole archive is the game, whatever parts lie beside it.
    r.Assets.push_back({"game.zip", "", "https://example.test/g", "", 300});
    const ReleaseAssets whole = resolveAssets(r, "", names);
    ASSERT_TRUE(whole.game);
    EXPECT_TRUE(whole.gameParts.empty());
    Result<ArchiveSource> source = gameArchiveSource(whole, nullptr, "");
    ASSERT_TRUE(source) << source.error().message();
    ASSERT_EQ(source->parts.size(), 1u);
    EXPECT_EQ(source->parts[0].request.url, "https://example.test/g");
    EXPECT_EQ(source->size(), 300u);
}

TEST(GameArchiveSource, ThePartsTheManifestListsOrWhatIsWrongWithThem) {
    const AssetNames names{"game.zip", "launcher.zip"};
    const ReleaseAssets a = resolveAssets(releaseInParts(3), "", names);
    const FileManifest m = partsManifest(3);
    Result<ArchiveSource> source = gameArchiveSource(a, &m, "");
    ASSERT_TRUE(source) << source.error().message();
    ASSERT_EQ(source->parts.size(), 3u);
    EXPECT_EQ(source->parts[1].request.url, "https://example.test/game.zip.002");
    EXPECT_EQ(source->size(), 300u);

    struct Case {
        const char* name;
        std::function<void(ReleaseAssets&, FileManifest&)> spoil;
        std::string says;
    } cases[] = {
        {"no manifest", [](ReleaseAssets&, FileManifest&) {}, "can only be installed with"},
        {"a part the release lacks",
         [](ReleaseAssets& r, FileManifest&) { r.gameParts.erase(r.gameParts.begin() + 1); },
         "game.zip.002, is missing"},
        {"a last part the release lacks",
         [](ReleaseAssets& r, FileManifest&) { r.gameParts.pop_back(); },
         "part 3 of 3 of the game, game.zip.003, is missing"},
        {"a part of another size",
         [](ReleaseAssets& r, FileManifest&) { r.gameParts[0].file.listed.Size = 99; },
         "game.zip.001 is damaged"},
        {"a part of another digest",
         [](ReleaseAssets& r, FileManifest&) {
             r.gameParts[2].file.digest = parseDigest("sha256:" + std::string(64, 'd'));
         },
         "game.zip.003 is damaged"},
    };
    for (const Case& c : cases) {
        ReleaseAssets spoilt = a;
        FileManifest sm = m;
        c.spoil(spoilt, sm);
        Result<ArchiveSource> got =
            gameArchiveSource(spoilt, std::string(c.name) == "no manifest" ? nullptr : &sm, "");
        ASSERT_FALSE(got) << c.name;
        EXPECT_NE(got.error().message().find(c.says), std::string::npos)
            << c.name << ": " << got.error().message();
    }
}

}  // namespace
}  // namespace ov
