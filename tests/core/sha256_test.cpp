#include "core/sha256.h"

#include <gtest/gtest.h>

#include "core/fsutil.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

TEST(Sha256, KnownDigestsInPiecesAndFromFiles) {
    Sha256 h;
    ASSERT_FALSE(h.update("a", 1));
    ASSERT_FALSE(h.update("bc", 2));
    auto d = h.finish();
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(hexDigest(*d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(h.update("x", 1)) << "a finished hash takes no more data";

    TempDir dir;
    std::string big(200000, 'x');  // spans several read pieces
    ASSERT_FALSE(writeFile(dir.path() + "/big", big, 0644));
    Sha256 whole;
    ASSERT_FALSE(whole.update(big.data(), big.size()));
    auto fromFile = fileSHA256(dir.path() + "/big");
    ASSERT_TRUE(fromFile.ok());
    EXPECT_EQ(*fromFile, *whole.finish());
    auto missing = fileSHA256(dir.path() + "/missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "open " + dir.path() + "/missing: no such file or directory");
}

}  // namespace
}  // namespace ov
