#include "release/release_assets.h"

#include <gtest/gtest.h>

#include <string>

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
