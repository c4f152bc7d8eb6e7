// A file manifest arrives from the release service. The launcher decodes one only after its
// digest matched the one the release lists, but the decoder must hold on any bytes: what it
// accepts has chunks that tile their file in order with their data inside the archive, and
// survives encoding and decoding unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "release/file_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    ov::Result<ov::FileManifest> m = ov::decodeManifest(in);
    if (!m) return 0;
    for (const ov::ManifestEntry& e : m->entries) {
        FUZZ_CHECK(!e.name.empty(), "entry without a name");
        uint64_t at = 0;
        for (const ov::ManifestChunk& c : e.chunks) {
            FUZZ_CHECK(c.offset == at && c.size > 0, "%s: chunk at %llu", e.name.c_str(),
                       (unsigned long long)c.offset);
            FUZZ_CHECK(c.size <= e.chunking.maxSize, "%s: chunk over the maximum", e.name.c_str());
            FUZZ_CHECK(c.dataSize <= m->archiveSize && c.dataOffset <= m->archiveSize - c.dataSize,
                       "%s: chunk data outside the archive", e.name.c_str());
            FUZZ_CHECK(c.sha256.size() == 64, "%s: chunk digest", e.name.c_str());
            at += c.size;
        }
        FUZZ_CHECK(e.chunks.empty() || at == e.size, "%s: chunks cover %llu of %llu bytes",
                   e.name.c_str(), (unsigned long long)at, (unsigned long long)e.size);
    }
    const std::string text = ov::encodeManifest(*m);
    ov::Result<ov::FileManifest> again = ov::decodeManifest(text);
    FUZZ_CHECK(again, "its own encoding does not decode: %s", again.error().message().c_str());
    FUZZ_CHECK(ov::encodeManifest(*again) == text, "encoding changed on a second round");
    return 0;
}
