// The facts of the zip format that reading and writing archives share: record signatures and
// fixed sizes, compression methods, flags, maker systems and attribute bits, and the
// little-endian fields every record is made of. Whoever reads or writes an archive takes them
// from here, so the reader, the directory checks, the chunk assembly and the publisher's writer
// cannot disagree about one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ov {

// Record signatures.
inline constexpr uint32_t kZipLocalSig = 0x04034b50;
inline constexpr uint32_t kZipDirEntrySig = 0x02014b50;
inline constexpr uint32_t kZipEndSig = 0x06054b50;
inline constexpr uint32_t kZip64EndSig = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;

// Fixed parts of the records, before their names, extra fields and comments.
inline constexpr size_t kZipLocalBytes = 30;
inline constexpr size_t kZipDirEntryBytes = 46;
inline constexpr size_t kZipEndBytes = 22;
inline constexpr size_t kZip64EndBytes = 56;
inline constexpr size_t kZip64LocatorBytes = 20;

// The extra field that carries 64-bit sizes and offsets, and the values that defer to it.
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kZipMax16 = 0xffff;
inline constexpr uint32_t kZipMax32 = 0xffffffff;

// Compression methods; these two are the only ones read or written.
inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;

// General-purpose flags.
inline constexpr uint16_t kZipFlagEncrypted = 0x0001;
inline constexpr uint16_t kZipFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kZipFlagUtf8 = 0x0800;
// Encrypted data, in either scheme, is nothing this launcher can decode.
constexpr bool zipEncrypted(uint16_t flags) {
    return (flags & (kZipFlagEncrypted | kZipFlagStrongEncryption)) != 0;
}

// Maker systems, the high byte of version-made-by.
inline constexpr uint8_t kZipMadeByMSDOS = 0;
inline constexpr uint8_t kZipMadeByUnix = 3;
inline constexpr uint8_t kZipMadeByNTFS = 11;
inline constexpr uint8_t kZipMadeByVFAT = 14;
inline constexpr uint8_t kZipMadeByOSX = 19;

// MS-DOS attribute bits, the low byte of the external attributes.
inline constexpr uint32_t kZipDosReadOnly = 0x01;
inline constexpr uint32_t kZipDosFolder = 0x10;

// Little-endian fields at a position; the caller has checked the bounds.
inline uint16_t zipU16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}
inline uint32_t zipU32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(zipU16(b, at)) | static_cast<uint32_t>(zipU16(b, at + 2)) << 16;
}
inline uint64_t zipU64(std::string_view b, size_t at) {
    return static_cast<uint64_t>(zipU32(b, at)) | static_cast<uint64_t>(zipU32(b, at + 4)) << 32;
}

// Little-endian fields appended to a record under construction.
inline void zipPut16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}
inline void zipPut32(std::string& s, uint32_t v) {
    zipPut16(s, static_cast<uint16_t>(v & 0xffff));
    zipPut16(s, static_cast<uint16_t>(v >> 16));
}
inline void zipPut64(std::string& s, uint64_t v) {
    zipPut32(s, static_cast<uint32_t>(v & kZipMax32));
    zipPut32(s, static_cast<uint32_t>(v >> 32));
}

}  // namespace ov
