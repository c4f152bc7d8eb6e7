#include "core/sha256.h"

#include <openssl/evp.h>

#include "core/fsutil.h"
#include "core/try.h"

namespace ov {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

Error Sha256::update(const void* data, size_t n) {
    if (!state_->ok || EVP_DigestUpdate(state_->ctx, data, n) != 1) {
        state_->ok = false;
        return Error("sha256: digest failed");
    }
    return {};
}

Result<SHA256Digest> Sha256::finish() {
    SHA256Digest digest{};
    unsigned int len = 0;
    if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, digest.data(), &len) != 1 ||
        len != digest.size()) {
        state_->ok = false;
        return Error("sha256: digest failed");
    }
    state_->ok = false;  // finished: further updates are a caller's mistake
    return digest;
}

Result<SHA256Digest> fileSHA256(const std::string& path) {
    Sha256 hash;
    if (Error err =
            readChunks(path, [&](const char* data, size_t n) { return hash.update(data, n); })) {
        return err;
    }
    return hash.finish();
}

std::string hexDigest(const SHA256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Result<std::string> sha256Hex(const void* data, size_t n) {
    Sha256 h;
    TRY(h.update(data, n));
    const SHA256Digest d = TRY(h.finish());
    return hexDigest(d);
}

}  // namespace ov
