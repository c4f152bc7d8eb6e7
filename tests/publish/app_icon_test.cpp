/*
 * Tests the icon container in two steps: first the encoder and decoder alone on small hand-made
 * entries, then the finished icon file taken apart with that same decoder. The second test relies
 * on the first, since it reaches the pictures only through decodeIcns. It pairs the decoded
 * entries with kIcnsSlots by index, so the order of the file must be the order of that table.
 */
#include "app_icon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "icns.h"
#include "render/picture.h"

namespace ov {
namespace {

// The span borrows the string's bytes, so the string must outlive it.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Icns, EntriesComeBackAsWrittenAndBrokenFilesAreRefused) {
    // The data sizes 5, 0 and 1 give entries of 13, 8 and 9 bytes; with the 8-byte file header
    // that is 38, the 0x26 expected below. The empty entry shows that a bare header is valid.
    const std::vector<IcnsEntry> entries = {{"ic07", "first"}, {"icp4", ""}, {"ic14", "x"}};
    Result<std::string> file = encodeIcns(entries);
    ASSERT_TRUE(file) << file.error().message();
    // Magic, total length, then each entry's type, length with its header, and data.
    EXPECT_EQ(*file, std::string("icns\0\0\0\x26", 8) + std::string("ic07\0\0\0\x0d", 8) + "first" +
                         std::string("icp4\0\0\0\x08", 8) + std::string("ic14\0\0\0\x09", 8) + "x");
    Result<std::vector<IcnsEntry>> back = decodeIcns(*file);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ((*back)[i].type, entries[i].type);
        EXPECT_EQ((*back)[i].data, entries[i].data);
    }

    EXPECT_FALSE(encodeIcns({{"ic7", "short type"}}));
    std::string longer = *file + "y";
    std::string entryTooLong = *file;
    // Skips the 8-byte file header to the last byte of the first entry's big-endian length: 0x40
    // is 64, but only 30 bytes follow the file header.
    entryTooLong[8 + 7] = 0x40;  // the first entry claims more than the file holds
    std::string entryTooShort = *file;
    entryTooShort[8 + 7] = 0x04;  // shorter than its own header
    for (const std::string& bad :
         {std::string("icnx") + file->substr(4), file->substr(0, file->size() - 1), longer,
          entryTooLong, entryTooShort, std::string("icns")}) {
        EXPECT_FALSE(decodeIcns(bad)) << bad.size() << " bytes";
    }
}

TEST(AppIcon, EverySizeIsAPngOfItsPixelsWithTheTileOnATransparentGround) {
    Result<std::string> file = appIconIcns();
    ASSERT_TRUE(file) << file.error().message();
    Result<std::vector<IcnsEntry>> entries = decodeIcns(*file);
    ASSERT_TRUE(entries) << entries.error().message();
    // Must stop the test on a mismatch, as the loops below index kIcnsSlots by entry.
    ASSERT_EQ(entries->size(), std::size(kIcnsSlots));
    for (size_t i = 0; i < entries->size(); ++i) {
        const IcnsSlot& slot = kIcnsSlots[i];
        SCOPED_TRACE(std::string(slot.type));
        EXPECT_EQ((*entries)[i].type, slot.type);
        std::optional<Picture> png = decodePNG(bytesOf((*entries)[i].data));
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width, slot.pixels);
        EXPECT_EQ(png->height, slot.pixels);
        // The reads of index 3 below need an alpha channel.
        ASSERT_EQ(png->channels, 4);
        EXPECT_EQ(png->at(0, 0)[3], 0) << "the corner outside the tile";
        const int mid = slot.pixels / 2;
        EXPECT_EQ(png->at(mid, mid)[3], 255) << "the emblem in the middle";
        // The tile's first column, halfway down: the frame's bronze, opaque.
        const uint8_t* edge = png->at(int(std::lround(slot.pixels * 100.0 / 1024)), mid);
        // The column scales from 100 in 1024: at 16 pixels, 1.56 rounds to 2.
        EXPECT_EQ(edge[3], 255);
        // More red than blue tells bronze from a neutral grey at any brightness.
        EXPECT_GT(edge[0], edge[2]);
    }
    // The @2x entries are the same pictures as the plain ones of their pixels.
    for (size_t i = 0; i < entries->size(); ++i) {
        // Stopping below i compares each pair once and never an entry with itself.
        for (size_t j = 0; j < i; ++j) {
            if (kIcnsSlots[i].pixels == kIcnsSlots[j].pixels) {
                EXPECT_EQ((*entries)[i].data, (*entries)[j].data) << kIcnsSlots[i].type;
            }
        }
    }
}

}  // namespace
}  // namespace ov
