/*
 * Turns minisign text into fixed-size arrays and checks Ed25519 signatures over them with OpenSSL.
 * Both parsers cut the text with takeLine, decode with decodeBase64 and compare the decoded length
 * before copying, so the copies cannot run past their arrays. Verification takes two steps:
 * verifyGlobalSignature ties the signature to the key and the trusted comment, then
 * verifySignedMessage checks the data or its digest. verifyMinisign runs both for data in memory;
 * a caller with streamed data feeds Blake2b512 and passes the finished digest to the second step
 * itself.
 */
#include "core/minisign.h"

#include <openssl/evp.h>

#include <optional>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/try.h"

namespace ov {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// "Ed" + key id + Ed25519 public key.
constexpr size_t kKeyBytes = 2 + 8 + 32;
// Algorithm + key id + Ed25519 signature.
constexpr size_t kSigBytes = 2 + 8 + 64;

// Gives -1 for "=" as well, so padding anywhere but in the last two places makes decodeBase64
// fail: "Q===" has two signs stripped as padding and is refused at the third.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 as minisign writes it: whole groups of four with "=" padding, no white space,
// unused bits zero.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view s) {
    // Empty text passes this test and decodes to zero bytes; the callers' length checks are what
    // refuse it.
    if (s.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
    std::vector<uint8_t> out;
    out.reserve(s.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < s.size() - pad; ++i) {
        int v = base64Value(s[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // After each step acc holds just the bits not yet written out, fewer than eight. For
        // "QQ==" the values 16 and 16 make 1040 in 12 bits: 1040 >> 4 gives the byte 65, and the
        // low four bits left are 0. "QR==" would leave 1 there and is refused below.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) return std::nullopt;  // stray bits: not what an encoder writes
    return out;
}

// Splits off one line ending in "\n" or "\r\n"; the last line may end the text instead.
std::optional<std::string_view> takeLine(std::string_view& rest) {
    // Text that ends in a line feed leaves rest empty, so no extra blank line is reported after
    // it.
    if (rest.empty()) return std::nullopt;
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

Error malformed(const char* what) { return errorf("malformed signature: %s", what); }

// Ed25519 through OpenSSL; false on a bad signature and on any library failure alike.
bool ed25519Verify(const std::array<uint8_t, 32>& publicKey, const uint8_t* sig, const void* msg,
                   size_t n) {
    // Ed25519 does its own hashing, hence the null digest below and the single EVP_DigestVerify
    // call over the whole message instead of piecewise updates.
    EVP_PKEY* pkey =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
    if (pkey == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, sig, 64, static_cast<const unsigned char*>(msg), n) == 1;
    // Reached on failure too; OpenSSL's free functions accept null, so a context that could not be
    // allocated needs no separate path.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace

Result<MinisignKey> parseMinisignKey(std::string_view text) {
    std::string_view keyLine;
    std::string_view rest = text;
    while (std::optional<std::string_view> line = takeLine(rest)) {
        std::string trimmed = trimSpace(*line);
        if (trimmed.empty() || hasPrefix(trimmed, kUntrustedPrefix)) continue;
        // A second candidate is an error rather than ignored, so which key applies never depends
        // on the order of the lines.
        if (!keyLine.empty()) return Error("public key: more than one key line");
        // Keeps the view into text, not the trimmed copy, which dies at the end of this pass; the
        // line is trimmed again after the loop.
        keyLine = *line;
    }
    std::string line = trimSpace(keyLine);
    if (line.empty()) return Error("public key: no key line");
    std::optional<std::vector<uint8_t>> raw = decodeBase64(line);
    if (!raw || raw->size() != kKeyBytes) return Error("public key: not base64 of 42 bytes");
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return Error("public key: not an Ed25519 key");
    MinisignKey key;
    // The 42 bytes are 2 of algorithm, 8 of key id (offsets 2 to 9) and 32 of key (offsets 10 to
    // 41).
    std::copy(raw->begin() + 2, raw->begin() + 10, key.id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.publicKey.begin());
    return key;
}

Result<MinisignSignature> parseMinisignSignature(std::string_view text) {
    if (text.size() > kMaxMinisigBytes) {
        return errorf("malformed signature: larger than %zu bytes", kMaxMinisigBytes);
    }
    std::string_view rest = text;
    std::optional<std::string_view> untrusted = takeLine(rest);
    if (!untrusted || !hasPrefix(*untrusted, kUntrustedPrefix)) {
        return malformed("the first line is not an untrusted comment");
    }

    std::optional<std::string_view> sigLine = takeLine(rest);
    std::optional<std::vector<uint8_t>> raw;
    // Unlike a key line, this one is not trimmed: a trailing space makes the decoding fail.
    if (sigLine) raw = decodeBase64(*sigLine);
    if (!raw || raw->size() != kSigBytes) {
        return malformed("the signature line is not base64 of 74 bytes");
    }
    MinisignSignature sig;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
        sig.algorithm = MinisignAlgorithm::Prehashed;
    } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
        sig.algorithm = MinisignAlgorithm::Legacy;
    } else {
        return malformed("unknown signature algorithm");
    }
    std::copy(raw->begin() + 2, raw->begin() + 10, sig.keyId.begin());
    std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());

    std::optional<std::string_view> trusted = takeLine(rest);
    if (!trusted || !hasPrefix(*trusted, kTrustedPrefix)) {
        return malformed("the third line is not a trusted comment");
    }
    sig.trustedComment = std::string(trusted->substr(kTrustedPrefix.size()));

    std::optional<std::string_view> globalLine = takeLine(rest);
    std::optional<std::vector<uint8_t>> global;
    if (globalLine) global = decodeBase64(*globalLine);
    if (!global || global->size() != sig.globalSignature.size()) {
        return malformed("the trusted comment's signature is not base64 of 64 bytes");
    }
    std::copy(global->begin(), global->end(), sig.globalSignature.begin());
    // takeLine has already consumed one final line feed, so a file may end in it, but a further
    // blank line counts as extra text.
    if (!rest.empty()) return malformed("text after the trusted comment's signature");
    return sig;
}

std::string minisignKeyIdText(const MinisignKeyId& id) {
    std::string out;
    // Runs from the last byte to the first because the id is little-endian. The bytes 34 12
    // followed by six zeros give "0000000000001234", cut to "1234" below; an id of all zeros has
    // no other digit and reads "0".
    for (size_t i = id.size(); i-- > 0;) out += strformat("%02X", id[i]);
    const size_t first = out.find_first_not_of('0');
    return first == std::string::npos ? "0" : out.substr(first);
}

Error verifyGlobalSignature(const MinisignSignature& sig, const MinisignKey& key) {
    // Compared first so that a signature from another key gets a message naming both ids instead
    // of a plain mismatch.
    if (sig.keyId != key.id) {
        return errorf("signed by key %s, not by the publisher's key %s",
                      minisignKeyIdText(sig.keyId).c_str(), minisignKeyIdText(key.id).c_str());
    }
    // The signed text is the 64 raw signature bytes followed directly by the comment without its
    // prefix. The bytes may include zeros, so the length is always passed along explicitly.
    std::string signedText(sig.signature.begin(), sig.signature.end());
    signedText += sig.trustedComment;
    if (!ed25519Verify(key.publicKey, sig.globalSignature.data(), signedText.data(),
                       signedText.size())) {
        return Error("the signature of the trusted comment does not verify");
    }
    return {};
}

// Looks at neither the key id nor sig.algorithm: the caller must run verifyGlobalSignature and
// choose between data and digest, as verifyMinisign does.
Error verifySignedMessage(const MinisignSignature& sig, const MinisignKey& key, const void* message,
                          size_t n) {
    if (!ed25519Verify(key.publicKey, sig.signature.data(), message, n)) {
        return Error("the signature does not match the file");
    }
    return {};
}

Error verifyMinisign(const MinisignSignature& sig, const MinisignKey& key, std::string_view data) {
    // Comes first because it needs none of the data: a wrong key or altered comment is refused
    // before anything is hashed.
    TRY(verifyGlobalSignature(sig, key));
    if (sig.algorithm == MinisignAlgorithm::Legacy) {
        return verifySignedMessage(sig, key, data.data(), data.size());
    }
    Blake2b512 hash;
    TRY(hash.update(data.data(), data.size()));
    Blake2b512::Digest digest = TRY(hash.finish());
    return verifySignedMessage(sig, key, digest.data(), digest.size());
}

// ok is true from a successful reset until finish or the first failure; while it is false, update
// and finish refuse to work.
struct Blake2b512::State {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
};

// A constructor cannot return an Error, so a failed setup is kept in ok and surfaces at the first
// update or finish.
Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    (void)reset();
}

Blake2b512::~Blake2b512() { EVP_MD_CTX_free(state_->ctx); }

Error Blake2b512::reset() {
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_blake2b512(), nullptr) == 1;
    return state_->ok ? Error() : Error("blake2b: digest failed");
}

Error Blake2b512::update(const void* data, size_t n) {
    if (!state_->ok || EVP_DigestUpdate(state_->ctx, data, n) != 1) {
        // Makes the failure stick: later pieces cannot succeed and yield a digest with a gap in
        // it. A reset clears it.
        state_->ok = false;
        return Error("blake2b: digest failed");
    }
    return {};
}

Result<Blake2b512::Digest> Blake2b512::finish() {
    Digest digest{};
    unsigned int len = 0;
    if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, digest.data(), &len) != 1 ||
        len != digest.size()) {
        state_->ok = false;
        return Error("blake2b: digest failed");
    }
    state_->ok = false;  // finished: further updates are a caller's mistake
    return digest;
}

}  // namespace ov
