/*
 * Turns the JSON manifest of an archive into structs and back, and obtains a manifest that the
 * release's digest vouches for. Small decoders fill the structs key by key. Checks that compare
 * several fields run once the whole document is decoded, since keys such as archive_size may come
 * after the entries that depend on them. A fetched body is collected in memory and passes the
 * listed digest and the signature check before it is parsed; text already at hand takes the same
 * path from the digest on. Last, the manifest is tied to the release's archive, or must list the
 * parts that make it up.
 */
#include "release/file_manifest.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/sha256.h"
#include "core/strings.h"
#include "core/try.h"
#include "release/download.h"
#include "release/json_fields.h"

namespace ov {

namespace {

// All twelve mode bits: permissions plus setuid, setgid and sticky. The JSON holds the mode as a
// plain number, so 0644 appears there as 420.
constexpr uint32_t kMaxMode = 07777;
// The longest the manifest's fetch may go without a new byte, across its retries.
constexpr std::chrono::seconds kManifestLimit{120};

// The most bytes e's chunk list can take in the chunk index: a chunk for every min_size bytes
// of the file and one more (the last may be smaller), each with at most two ten-byte varints
// and its digest, after the count and the first data offset. A slice beyond it is no list of
// this file's, and is refused before a byte of it is fetched.
uint64_t mostChunkListBytes(const ManifestEntry& e) {
    constexpr uint64_t kHead = 20, kEach = 20 + 32;
    // A min_size of 0 counts as 1, so nothing divides by zero here. With 1000000 bytes and a
    // min_size of 4096 this gives 244 + 1 = 245 chunks, and so a bound of 20 + 245 * 52 = 12760
    // bytes.
    const uint64_t chunks = e.size / std::max<uint64_t>(e.chunking.minSize, 1) + 1;
    // Saturates where the product would wrap around: a wrapped, small bound would refuse lists
    // that do fit.
    if (chunks > (UINT64_MAX - kHead) / kEach) return UINT64_MAX;
    return kHead + chunks * kEach;
}

// Accepts lower-case digits only, so callers bring a digest to lower case first. An empty string
// fails for any length but 0, which is how a required digest that is missing gets caught.
bool isHex(std::string_view s, size_t len) {
    if (s.size() != len) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Reads through a signed number, so a result is at most INT64_MAX and adding 1 to it cannot wrap.
// On an error *out keeps its value.
Error decodeUint64(const json::Value& v, std::string_view key, uint64_t* out) {
    int64_t n = 0;
    TRY(json::decodeInt64(v, key, &n));
    if (n < 0) return errorf("manifest: negative %.*s", int(key.size()), key.data());
    *out = static_cast<uint64_t>(n);
    return {};
}

// Only stores the values. How the three sizes relate is judged in checkChunks, once the entry's
// chunks are known.
Error decodeChunking(const json::Value& v, ChunkingParams* p) {
    return json::decodeObject(
        v, "chunking",
        {
            {"chunker",
             [p](const json::Value& x) { return json::decodeString(x, "chunker", &p->chunker); }},
            {"min_size",
             [p](const json::Value& x) { return decodeUint64(x, "min_size", &p->minSize); }},
            {"normal_size",
             [p](const json::Value& x) { return decodeUint64(x, "normal_size", &p->normalSize); }},
            {"max_size",
             [p](const json::Value& x) { return decodeUint64(x, "max_size", &p->maxSize); }},
        });
}

// Checks nothing about position or digest here: whether a chunk is in place depends on the chunks
// before it, the file's size and the archive's size, which checkChunks has at hand.
Error decodeChunk(const json::Value& v, ManifestChunk* c) {
    TRY(json::decodeObject(
        v, "chunk",
        {
            {"offset", [c](const json::Value& x) { return decodeUint64(x, "offset", &c->offset); }},
            {"size", [c](const json::Value& x) { return decodeUint64(x, "size", &c->size); }},
            {"sha256",
             [c](const json::Value& x) { return json::decodeString(x, "sha256", &c->sha256); }},
            {"data_offset",
             [c](const json::Value& x) { return decodeUint64(x, "data_offset", &c->dataOffset); }},
            {"data_size",
             [c](const json::Value& x) { return decodeUint64(x, "data_size", &c->dataSize); }},
        }));
    // Digests are compared as strings later on, so they are kept in one case.
    c->sha256 = toLowerASCII(c->sha256);
    return {};
}

// A slice of the chunk index, or the index itself: where and how big, and its digest.
Error decodeSlice(const json::Value& v, std::string_view what, uint64_t* offset, uint64_t* size,
                  std::string* sha256, std::string* name) {
    // These two keys are common to both uses. offset and name are optional outputs: a null pointer
    // leaves that key out of the ones handed to the decoder.
    std::vector<json::Field> keys = {
        {"size", [size](const json::Value& x) { return decodeUint64(x, "size", size); }},
        {"sha256",
         [sha256](const json::Value& x) { return json::decodeString(x, "sha256", sha256); }},
    };
    if (offset)
        keys.push_back({"offset", [offset](const json::Value& x) {
                            return decodeUint64(x, "offset", offset);
                        }});
    if (name)
        keys.push_back(
            {"name", [name](const json::Value& x) { return json::decodeString(x, "name", name); }});
    TRY(json::decodeObject(v, what, keys));
    *sha256 = toLowerASCII(*sha256);
    // Size 0 has to be refused here, because later checks read a size of 0 as "no chunk list" or
    // "no chunk index". Without this, an object that is present but empty would pass for an absent
    // one.
    if (*size == 0 || !isHex(*sha256, 64))
        return errorf("manifest: bad %.*s", int(what.size()), what.data());
    return {};
}

Error decodeChunkList(const json::Value& v, ChunkListSlice* s) {
    return decodeSlice(v, "chunk_list", &s->offset, &s->size, &s->sha256, nullptr);
}

// The index is an asset of its own, so it has a name but no offset; the offset pointer is null.
Error decodeChunkIndex(const json::Value& v, ChunkIndexInfo* i) {
    TRY(decodeSlice(v, "chunk_index", nullptr, &i->size, &i->sha256, &i->name));
    if (i->name.empty()) return Error("manifest: chunk_index without a name");
    return {};
}

// An entry's chunk list in the index: with its chunking, instead of chunks in the JSON, and
// within the index.
Error checkChunkList(const ManifestEntry& e, const ChunkIndexInfo& index) {
    const ChunkListSlice& s = e.chunkList;
    // Size 0 means the entry has no chunk_list key; decodeSlice lets no listed slice through with
    // that size.
    if (s.size == 0) return {};
    // Relies on min_size from the entry's own chunking, so it can run only after the whole entry
    // is decoded.
    if (s.size > mostChunkListBytes(e))
        return errorf("manifest: %s: a chunk list of %llu bytes for a file of %llu bytes",
                      e.name.c_str(), (unsigned long long)s.size, (unsigned long long)e.size);
    const char* name = e.name.c_str();
    if (index.size == 0) return errorf("manifest: %s: a chunk list without a chunk index", name);
    // An entry has its chunks either in the JSON or in the index. With both, two lists could
    // disagree about the same file.
    if (!e.chunks.empty()) return errorf("manifest: %s: chunks listed twice", name);
    if (e.sha256.empty() || e.chunking.chunker.empty())
        return errorf("manifest: %s: a chunk list without a file digest or chunking", name);
    // The size is compared first so that the subtraction cannot wrap. In an index of 1000 bytes, a
    // slice of 300 may start at 700 at the latest; adding offset and size instead could overflow
    // and pass.
    if (s.size > index.size || s.offset > index.size - s.size)
        return errorf("manifest: %s: chunk list outside the chunk index", name);
    return {};
}

json::Value sliceJson(uint64_t offset, uint64_t size, const std::string& sha256) {
    return {{"offset", offset}, {"size", size}, {"sha256", sha256}};
}

// Decodes one file or folder and makes the checks that need nothing outside the entry. crc32 is
// required, since an empty string is not eight hex digits; sha256 may be absent, which is the mark
// of a folder. A missing mode stays 0. Chunks and chunk list are checked later, against the
// archive and the index.
Error decodeEntry(const json::Value& v, ManifestEntry* e) {
    std::string crc;
    int64_t mode = 0;
    Error err = json::decodeObject(
        v, "entry",
        {
            {"name", [e](const json::Value& x) { return json::decodeString(x, "name", &e->name); }},
            {"size", [e](const json::Value& x) { return decodeUint64(x, "size", &e->size); }},
            {"crc32", [&](const json::Value& x) { return json::decodeString(x, "crc32", &crc); }},
            {"sha256",
             [e](const json::Value& x) { return json::decodeString(x, "sha256", &e->sha256); }},
            {"mode", [&](const json::Value& x) { return json::decodeInt64(x, "mode", &mode); }},
            {"player_file",
             [e](const json::Value& x) -> Error {
                 // Tested before get<bool>(), which throws on a value of another type; this way a
                 // wrong type becomes an ordinary error.
                 if (!x.is_boolean()) return json::typeError(x, "player_file", "bool");
                 e->playerFile = x.get<bool>();
                 return {};
             }},
            {"chunking", [e](const json::Value& x) { return decodeChunking(x, &e->chunking); }},
            {"chunks",
             [e](const json::Value& x) {
                 return json::decodeArray<ManifestChunk>(x, "chunks", &e->chunks, decodeChunk);
             }},
            {"chunk_list", [e](const json::Value& x) { return decodeChunkList(x, &e->chunkList); }},
        });
    if (err) return err;
    crc = toLowerASCII(crc);
    e->sha256 = toLowerASCII(e->sha256);
    if (e->name.empty()) return Error("manifest: entry without a name");
    if (!isHex(crc, 8)) return errorf("manifest: %s: bad crc32", e->name.c_str());
    // Cannot throw: isHex has just shown exactly eight hex digits, which also fit into 32 bits.
    // "0000002a" becomes 42.
    e->crc32 = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
    if (!e->sha256.empty() && !isHex(e->sha256, 64)) {
        return errorf("manifest: %s: bad sha256", e->name.c_str());
    }
    // Judged while still signed and 64 bits wide; after the cast below, a negative or huge number
    // could look like a valid mode.
    if (mode < 0 || mode > kMaxMode) return errorf("manifest: %s: bad mode", e->name.c_str());
    if (e->playerFile && e->sha256.empty()) {
        return errorf("manifest: %s: a folder marked as a player's file", e->name.c_str());
    }
    e->mode = static_cast<uint32_t>(mode);
    return {};
}

// Name, size and digest are only read here; checkParts judges them, as it needs the archive's name
// and size and the part's place in the list.
Error decodePart(const json::Value& v, ManifestPart* p) {
    TRY(json::decodeObject(
        v, "part",
        {
            {"name", [p](const json::Value& x) { return json::decodeString(x, "name", &p->name); }},
            {"size", [p](const json::Value& x) { return decodeUint64(x, "size", &p->size); }},
            {"sha256",
             [p](const json::Value& x) { return json::decodeString(x, "sha256", &p->sha256); }},
        }));
    p->sha256 = toLowerASCII(p->sha256);
    return {};
}

// Parts are named after the archive and numbered from 1, none empty, and add up to it: a
// launcher fetches each by its name and places its bytes by the sizes before it.
Error checkParts(const FileManifest& m) {
    // Bytes of the parts accepted so far. It never exceeds archiveSize, so the subtraction in the
    // loop cannot wrap.
    uint64_t total = 0;
    for (size_t i = 0; i < m.parts.size(); ++i) {
        const ManifestPart& p = m.parts[i];
        if (p.name != partAssetName(m.archive, i + 1)) {
            return errorf("manifest: part %zu is not named %s", i + 1,
                          partAssetName(m.archive, i + 1).c_str());
        }
        if (!isHex(p.sha256, 64)) return errorf("manifest: %s: bad sha256", p.name.c_str());
        // For an archive of 100 bytes with parts of 60 and 50, the second is refused, as only 40
        // bytes are left.
        if (p.size == 0 || p.size > m.archiveSize - total) {
            return errorf("manifest: %s: bad size", p.name.c_str());
        }
        total += p.size;
    }
    // The loop catches parts that are too big, this catches a shortfall: 60 and 30 make 90 of 100.
    // No parts at all is valid and means the archive is a single file.
    if (!m.parts.empty() && total != m.archiveSize) {
        return Error("manifest: the parts do not add up to the archive");
    }
    return {};
}

// Leaves checkParts to decodeManifest, because the archive's name and size may not have been
// decoded yet at this point.
Error decodeParts(const json::Value& v, FileManifest* m) {
    TRY(json::decodeArray<ManifestPart>(v, "parts", &m->parts, decodePart));
    return {};
}

// Writes no "parts" key for an archive in one piece, rather than an empty array.
void encodeParts(const FileManifest& m, json::Value& doc) {
    if (m.parts.empty()) return;
    json::Value parts = json::Value::array();
    for (const ManifestPart& p : m.parts) {
        parts.push_back(json::Value{{"name", p.name}, {"size", p.size}, {"sha256", p.sha256}});
    }
    doc["parts"] = std::move(parts);
}

// Collects a small body in memory, failing once it passes its cap: the last link of the chain a
// manifest's bytes pass through.
class CappedString : public ByteObserver {
  public:
    explicit CappedString(size_t cap) : cap_(cap) {}
    Error observe(const char* data, size_t n) override {
        // text never grows past cap_, so the subtraction cannot wrap. A piece that exactly fills
        // the remaining room is accepted; one that is too big is refused whole, with nothing of it
        // appended.
        if (n > cap_ - text.size()) return errorf("answer larger than %zu bytes", cap_);
        text.append(data, n);
        return {};
    }
    // Needed when the fetch starts over from the first byte: the bytes of the broken attempt would
    // otherwise stand in front of the new ones.
    void reset() override { text.clear(); }
    std::string text;

  private:
    size_t cap_;
};

// The manifest's body, fetched as any download is (retried on a bad connection), kept in memory.
Error fetchBody(const DownloadTarget& from, const std::string& token, CappedString& body) {
    FetchJob job;
    job.request = TRY(githubRequest(from.url, token, from.asset));
    job.name = "the file manifest";
    // The job gets no destination file, so this observer is what keeps the bytes.
    job.observers = {&body};
    job.policy.limit = kManifestLimit;
    // Starts empty on each call: a manifest is resumed across the retries of one fetch, not across
    // calls.
    FetchState st;
    return fetchResumable(job, st);
}

}  // namespace

// The chunks of e tile the file and their data tiles a stretch of the archive, in order.
Error checkChunks(const ManifestEntry& e, uint64_t archiveSize) {
    const char* name = e.name.c_str();
    if (e.chunks.empty()) {
        // Chunking on its own is valid only when the chunks are in the index, which checkChunkList
        // then looks at.
        if (!e.chunking.chunker.empty() && e.chunkList.size == 0)
            return errorf("manifest: %s: chunking without chunks", name);
        return {};
    }
    if (e.sha256.empty()) return errorf("manifest: %s: chunks without a file digest", name);
    const ChunkingParams& p = e.chunking;
    // Requires 0 < min <= normal <= max. The size limits applied to each chunk below mean nothing
    // without that order.
    if (p.chunker.empty() || p.minSize == 0 || p.minSize > p.normalSize ||
        p.normalSize > p.maxSize) {
        return errorf("manifest: %s: bad chunking", name);
    }
    // Data of a chunk by this launcher's chunker that takes more room than deflate ever needs
    // for it cannot be a chunk's.
    const bool ours = p == ourChunking();
    // The file offset where the next chunk must start. With min 4, max 8 and a file of 15 bytes,
    // chunks of 8, 4 and 3 are valid at 0, 8 and 12; the 3 is allowed below the minimum only
    // because it is last.
    uint64_t at = 0;
    // Taken from the first chunk, as the file's data may start anywhere in the archive. From there
    // on each chunk's data must begin where the one before it ended.
    uint64_t dataAt = e.chunks.front().dataOffset;
    for (size_t i = 0; i < e.chunks.size(); ++i) {
        const ManifestChunk& c = e.chunks[i];
        const bool last = i + 1 == e.chunks.size();
        // Comparing with e.size - at keeps at within e.size, so neither that subtraction nor the
        // addition at the end of the loop can wrap.
        if (c.offset != at || c.size == 0 || c.size > p.maxSize || (!last && c.size < p.minSize) ||
            c.size > e.size - at) {
            return errorf("manifest: %s: chunk %zu does not follow on", name, i);
        }
        if (!isHex(c.sha256, 64)) return errorf("manifest: %s: chunk %zu: bad sha256", name, i);
        // dataSize is held against archiveSize before it is subtracted from it, so the test for
        // data running past the archive's end cannot wrap.
        if (c.dataOffset != dataAt || c.dataSize == 0 || c.dataSize > archiveSize ||
            c.dataOffset > archiveSize - c.dataSize || (ours && c.dataSize > kChunkMaxDataSize)) {
            return errorf("manifest: %s: chunk %zu: data out of place", name, i);
        }
        at += c.size;
        dataAt += c.dataSize;
    }
    // Catches a list that stops early: chunks of 8 and 4 reach 12 in a file of 15.
    if (at != e.size) return errorf("manifest: %s: chunks do not cover the file", name);
    return {};
}

// True for chunks in the JSON as well as for a list in the index, if the chunker and its sizes
// equal this launcher's own. An entry without chunks is never a match, whatever its chunking says.
bool chunkedLikeUs(const ManifestEntry& e) {
    return (!e.chunks.empty() || e.chunkList.size > 0) && e.chunking == ourChunking();
}

// Keeps each chunk's place in the file and its digest and drops where its data lies in the
// archive. Reads only e.chunks, so an entry whose list is still in the index gives an empty
// result.
std::vector<FileChunk> fileChunksOf(const ManifestEntry& e) {
    std::vector<FileChunk> out;
    out.reserve(e.chunks.size());
    for (const ManifestChunk& c : e.chunks) out.push_back({c.offset, c.size, c.sha256});
    return out;
}

// Decodes everything first and checks across fields afterwards. A manifest is returned only when
// all checks pass; the first failure ends it with an error that starts with "manifest:" where it
// is raised here.
Result<FileManifest> decodeManifest(std::string_view text) {
    json::Value v = TRY(json::parseFirst(text));
    if (!v.is_object()) return Error("manifest: not a JSON object");
    FileManifest m;
    int64_t format = 0;
    Error err = json::decodeObject(
        v, "manifest",
        {
            {"format",
             [&](const json::Value& x) { return json::decodeInt64(x, "format", &format); }},
            {"archive",
             [&](const json::Value& x) { return json::decodeString(x, "archive", &m.archive); }},
            {"tag", [&](const json::Value& x) { return json::decodeString(x, "tag", &m.tag); }},
            {"archive_size",
             [&](const json::Value& x) { return decodeUint64(x, "archive_size", &m.archiveSize); }},
            {"archive_sha256",
             [&](const json::Value& x) {
                 return json::decodeString(x, "archive_sha256", &m.archiveSha256);
             }},
            {"entries",
             [&](const json::Value& x) {
                 return json::decodeArray<ManifestEntry>(x, "entries", &m.entries, decodeEntry);
             }},
            {"chunk_index",
             [&](const json::Value& x) { return decodeChunkIndex(x, &m.chunkIndex); }},
            {"parts", [&](const json::Value& x) { return decodeParts(x, &m); }},
        });
    if (err) return err;
    // Later formats only add keys, so what this reader knows keeps its meaning.
    if (format < kManifestFormat) return errorf("manifest: unknown format %lld", (long long)format);
    m.format = static_cast<int>(format);
    m.archiveSha256 = toLowerASCII(m.archiveSha256);
    if (!isHex(m.archiveSha256, 64)) return Error("manifest: bad archive_sha256");
    // Has to wait until the whole document is read: archive_size and chunk_index may follow the
    // entries in the JSON.
    for (const ManifestEntry& e : m.entries) {
        if (e.name.empty()) return Error("manifest: entry without a name");
        TRY(checkChunks(e, m.archiveSize));
        TRY(checkChunkList(e, m.chunkIndex));
    }
    TRY(checkParts(m));
    return m;
}

// Writes one line of JSON ended by a newline. Optional keys are left out when their value is
// empty, and the reader takes their absence the same way. None of the checks run here, so a
// caller's inconsistent manifest is written as it is.
std::string encodeManifest(const FileManifest& m) {
    json::Value entries = json::Value::array();
    for (const ManifestEntry& e : m.entries) {
        char crc[9];
        // Padded to eight digits because decodeEntry accepts no other length: 42 is written as
        // "0000002a".
        std::snprintf(crc, sizeof crc, "%08x", e.crc32);
        json::Value item = {{"name", e.name}, {"size", e.size}, {"crc32", crc}};
        if (!e.sha256.empty()) item["sha256"] = e.sha256;
        item["mode"] = e.mode;
        if (e.playerFile) item["player_file"] = true;
        if (!e.chunks.empty()) {
            item["chunking"] = {{"chunker", e.chunking.chunker},
                                {"min_size", e.chunking.minSize},
                                {"normal_size", e.chunking.normalSize},
                                {"max_size", e.chunking.maxSize}};
            json::Value chunks = json::Value::array();
            for (const ManifestChunk& c : e.chunks) {
                chunks.push_back(json::Value{{"offset", c.offset},
                                             {"size", c.size},
                                             {"sha256", c.sha256},
                                             {"data_offset", c.dataOffset},
                                             {"data_size", c.dataSize}});
            }
            item["chunks"] = std::move(chunks);
        }
        // The other form of a chunked entry, with its list in the index. The chunking goes along,
        // as the reader refuses a chunk list without it.
        if (e.chunkList.size > 0) {
            item["chunking"] = {{"chunker", e.chunking.chunker},
                                {"min_size", e.chunking.minSize},
                                {"normal_size", e.chunking.normalSize},
                                {"max_size", e.chunking.maxSize}};
            item["chunk_list"] =
                sliceJson(e.chunkList.offset, e.chunkList.size, e.chunkList.sha256);
        }
        entries.push_back(std::move(item));
    }
    json::Value doc = {{"format", m.format},
                       {"archive", m.archive},
                       {"archive_size", m.archiveSize},
                       {"archive_sha256", m.archiveSha256},
                       {"entries", std::move(entries)}};
    if (!m.tag.empty()) doc["tag"] = m.tag;
    if (m.chunkIndex.size > 0) {
        doc["chunk_index"] = {{"name", m.chunkIndex.name},
                              {"size", m.chunkIndex.size},
                              {"sha256", m.chunkIndex.sha256}};
    }
    encodeParts(m, doc);
    // Raw names need not be UTF-8; replace what is not rather than fail.
    return doc.dump(-1, ' ', false, json::Value::error_handler_t::replace) + "\n";
}

namespace {

// The manifest asset and its archive, as far as the release vouches for them: both with a
// SHA-256 digest. An archive in parts has no digest of its own in the release: the manifest's
// digest vouches for the parts it lists, and through them for the archive.
struct ManifestListing {
    const ReleaseAsset* archive = nullptr;  // null for an archive in parts
    const ReleaseAsset* manifest = nullptr;
    // The manifest's asset name, used in error texts.
    std::string name;
};

// Finds the manifest and archive and refuses a release that cannot vouch for them. The pointers in
// the result lead into assets, which must outlive it.
Result<ManifestListing> manifestListing(const ReleaseAssets& assets) {
    // Either form of the archive will do. Where a release has both, the single file is used and
    // its digest is the one compared later.
    if (!assets.game && assets.gameParts.empty()) {
        return errorf("the release has no %s", assets.names.game.c_str());
    }
    const ReleaseAsset* archive = assets.game ? &assets.game->file : nullptr;
    std::string name = manifestAssetName(assets.names.game);
    if (!assets.manifest) return errorf("the release has no %s", name.c_str());
    const ReleaseAsset& manifest = assets.manifest->file;
    // Required for an archive in parts too, where this digest is the only listed one the manifest
    // can be checked by.
    if (!manifest.digest.wellFormed()) {
        return errorf("the release lists no sha256 digest for %s", name.c_str());
    }
    if (archive != nullptr && !archive->digest.wellFormed()) {
        return errorf("the release lists no sha256 digest for %s", archive->listed.Name.c_str());
    }
    return ManifestListing{archive, &manifest, std::move(name)};
}

// Hashes the text byte for byte as published, so even a change in whitespace fails. Must run on
// the original text, not on one encoded again by encodeManifest.
Error matchesListedDigest(const ManifestListing& l, std::string_view text) {
    Sha256 hash;
    TRY(hash.update(text.data(), text.size()));
    SHA256Digest got = TRY(hash.finish());
    if (hexDigest(got) != l.manifest->digest.hex) {
        return errorf("%s does not match the digest the release lists", l.name.c_str());
    }
    return {};
}

// Parses text that has already passed matchesListedDigest and makes sure that it is about this
// release's archive, as a genuine manifest may still describe another one.
Result<FileManifest> decodeForArchive(const ManifestListing& l, std::string_view text) {
    Result<FileManifest> m = decodeManifest(text);
    if (!m) return Error::wrap(l.name + ": ", m.error());
    if (l.archive == nullptr) {
        // Without a single archive file there is no listed digest to compare with, so the parts
        // are the only way to the archive and must be there.
        if (m->parts.empty()) return errorf("%s lists no parts of the archive", l.name.c_str());
        return m;
    }
    // Both digests are plain hex strings; decodeManifest has brought the manifest's to lower case.
    if (m->archiveSha256 != l.archive->digest.hex) {
        return errorf("%s describes another archive than %s", l.name.c_str(),
                      l.archive->listed.Name.c_str());
    }
    return m;
}

}  // namespace

// For manifest text the caller already has: the steps of fetchTrustedManifest without the fetch
// and the signature check.
Result<FileManifest> listedManifest(const ReleaseAssets& assets, std::string_view text) {
    const ManifestListing l = TRY(manifestListing(assets));
    TRY(matchesListedDigest(l, text));
    return decodeForArchive(l, text);
}

// Each step relies on the one before: the listing shows that a manifest and its digest exist, and
// the bytes are parsed only once digest and signature have been accepted. text may be null; it is
// set only on success.
Result<FileManifest> fetchTrustedManifest(const ReleaseAssets& assets, const std::string& token,
                                          const ReleaseSignatures& signatures, std::string* text) {
    const ManifestListing l = TRY(manifestListing(assets));
    const DownloadTarget& from = l.manifest->from;
    if (from.url.empty()) return errorf("%s: no download url", l.name.c_str());
    CappedString body(kMaxManifestBytes);
    if (Error e = fetchBody(from, token, body)) {
        return Error::wrap(l.name + ": ", e);
    }
    TRY(matchesListedDigest(l, body.text));
    // assets.manifest can be dereferenced here because manifestListing has refused a release
    // without one.
    TRY(signatures.verify(*assets.manifest, body.text));
    FileManifest m = TRY(decodeForArchive(l, body.text));
    // Moved out last, since the digest, the signature and the decoding all read body.text.
    if (text != nullptr) *text = std::move(body.text);
    return m;
}

}  // namespace ov
