/*
 * Checks release assets against the publisher's minisign signature. fetchSignature downloads and
 * parses the signature and proves its trusted comment; verify then tests bytes already in memory,
 * while archiveCheck hands that signature to a SignatureCheck that follows a download. The
 * download feeds each block to observe, calls reset when it starts over from the first byte, and
 * calls finish once the file is complete. Without a key both public paths succeed before anything
 * is fetched.
 */
#include "release/asset_signature.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/format.h"
#include "core/log.h"
#include "core/try.h"
#include "core/unique_fd.h"

namespace ov {
namespace {

Error failed(const std::string& assetName, const std::string& reason) {
    return errorf("signature check failed for asset %s: %s", assetName.c_str(), reason.c_str());
}

// The trusted comment is the publisher's text, but it still goes into a log line: control
// characters other than tab become "?".
std::string printable(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
        // otherwise be negative, count as below 0x20 and turn into "?". A newline (0x0a) does
        // become "?", so the comment cannot break the log entry in two.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
    }
    return out;
}

void logVerified(const std::string& assetName, const MinisignSignature& sig) {
    logf("Signature of %s verified: key %s, trusted comment \"%s\"", assetName.c_str(),
         minisignKeyIdText(sig.keyId).c_str(), printable(sig.trustedComment).c_str());
}

// The whole file mapped read-only, for a legacy signature over the file's bytes.
Error verifyLegacyFile(const MinisignSignature& sig, const MinisignKey& key,
                       const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errnoError("open", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errnoError("stat", path, errno);
    // Tested before mapping, so the size of the map is bounded. A file of exactly 1 << 30 bytes
    // still passes, one byte more is refused.
    if (st.st_size > kMaxLegacySignedBytes) {
        return errorf(
            "a legacy (Ed) signature covers at most %lld bytes; this archive needs a "
            "prehashed signature (minisign's default)",
            static_cast<long long>(kMaxLegacySignedBytes));
    }
    const size_t n = static_cast<size_t>(st.st_size);
    void* data = nullptr;
    // mmap refuses a length of zero, so an empty file is not mapped and is verified as an empty
    // message instead.
    if (n > 0) {
        data = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (data == MAP_FAILED) return errnoError("mmap", path, errno);
    }
    fd.reset();  // the mapping stays valid without the descriptor
    // The result is held rather than returned at once, so the mapping is released whether or not
    // the signature verifies.
    Error result = verifySignedMessage(sig, key, n > 0 ? data : "", n);
    if (n > 0) ::munmap(data, n);
    return result;
}

// Digests the archive as it streams (prehashed) and verifies the signature once it is complete.
class SignatureCheck : public ArchiveCheck {
  public:
    SignatureCheck(std::string assetName, MinisignSignature sig, const MinisignKey& key)
        : assetName_(std::move(assetName)), sig_(std::move(sig)), key_(key) {}

    Error observe(const char* data, size_t n) override {
        // A legacy signature covers the raw bytes, which finish reads back from the file, so
        // hashing them here would be wasted work.
        if (sig_.algorithm != MinisignAlgorithm::Prehashed) return {};
        return hash_.update(data, n);
    }

    // A failed reset leaves bytes in the hash, so the signature then fails: the safe side.
    void reset() override { (void)hash_.reset(); }

    // Legacy signatures are verified over the file at path, prehashed ones over the digest alone.
    // The digest stands for the archive only if observe saw every byte once and in order,
    // including those already on disk when a download resumes.
    Error finish(const std::string& path) override {
        Error err;
        if (sig_.algorithm == MinisignAlgorithm::Legacy) {
            err = verifyLegacyFile(sig_, key_, path);
        } else {
            Result<Blake2b512::Digest> digest = hash_.finish();
            err = digest ? verifySignedMessage(sig_, key_, digest->data(), digest->size())
                         : digest.error();
        }
        if (err) return failed(assetName_, err.message());
        logVerified(assetName_, sig_);
        return {};
    }

  private:
    std::string assetName_;
    MinisignSignature sig_;
    // Held by reference: the key must outlive this check, though the ReleaseSignatures that made
    // the check need not.
    const MinisignKey& key_;
    Blake2b512 hash_;
};

}  // namespace

// Each error is already worded by failed, so callers pass it on with TRY and do not wrap it again.
Result<MinisignSignature> ReleaseSignatures::fetchSignature(const SignedAsset& asset) const {
    const std::string& assetName = asset.file.listed.Name;
    const std::string sigName = assetName + kSignatureSuffix;
    if (!asset.signature) return failed(assetName, "the release has no " + sigName);
    const DownloadTarget& from = asset.signature->from;
    if (from.url.empty()) return failed(assetName, sigName + " has no download address");

    auto resp = githubGet(from.url, token_, from.asset, kSignatureLimit);
    if (!resp) return failed(assetName, resp.error().message());
    HttpResponse& r = **resp;
    if (r.statusCode() != 200) {
        return failed(assetName, strformat("download %s: %s", sigName.c_str(), r.status().c_str()));
    }
    // One byte past the cap is enough to tell an oversized file from one that fits.
    std::string text;
    bool more = false;
    if (Error e = r.readUpTo(kMaxMinisigBytes + 1, &text, &more)) {
        return failed(assetName, e.message());
    }

    Result<MinisignSignature> sig = parseMinisignSignature(text);
    if (!sig) return failed(assetName, sig.error().message());
    // Proves the trusted comment before it can reach logVerified, and stops a bad signature before
    // the archive is downloaded.
    if (Error e = verifyGlobalSignature(*sig, *key_)) return failed(assetName, e.message());
    return sig;
}

Result<std::unique_ptr<ArchiveCheck>> ReleaseSignatures::archiveCheck(
    const SignedAsset& asset) const {
    // A null check is a success, meaning there is nothing to check, so the caller has to test the
    // pointer before using it.
    if (!enabled()) return std::unique_ptr<ArchiveCheck>();
    MinisignSignature sig = TRY(fetchSignature(asset));
    return std::unique_ptr<ArchiveCheck>(
        new SignatureCheck(asset.file.listed.Name, std::move(sig), *key_));
}

Error ReleaseSignatures::verify(const SignedAsset& asset, std::string_view bytes) const {
    if (!enabled()) return {};
    const std::string& assetName = asset.file.listed.Name;
    MinisignSignature sig = TRY(fetchSignature(asset));
    if (Error e = verifyMinisign(sig, *key_, bytes)) return failed(assetName, e.message());
    logVerified(assetName, sig);
    return {};
}

}  // namespace ov
