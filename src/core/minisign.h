// minisign public keys and signatures (Ed25519): reading them and checking data against them.
//
// A public key is the publisher's and comes from the build. A signature file arrives from the
// release service and is untrusted: the reader takes at most kMaxMinisigBytes, insists on the
// exact four-line layout with strict base64, and keeps nothing of the untrusted comment. The
// trusted comment is only worth showing once verifyGlobalSignature has accepted it.
//
// Two algorithms exist: "ED" signs the BLAKE2b-512 digest of the data (minisign's default) and
// "Ed" (legacy, "minisign -l") signs the data itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ov {

// A signature file larger than this is refused unread.
inline constexpr size_t kMaxMinisigBytes = 4096;

using MinisignKeyId = std::array<uint8_t, 8>;  // as stored: little-endian

struct MinisignKey {
    MinisignKeyId id{};
    std::array<uint8_t, 32> publicKey{};
};

enum class MinisignAlgorithm {
    Legacy,     // "Ed": the data itself is signed
    Prehashed,  // "ED": the BLAKE2b-512 digest of the data is signed
};

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
    MinisignKeyId keyId{};
    std::array<uint8_t, 64> signature{};
    std::string trustedComment;                 // without its "trusted comment: " prefix
    std::array<uint8_t, 64> globalSignature{};  // over signature || trustedComment
};

// Reads a public key: the base64 key line alone, or a whole ".pub" file (its "untrusted comment:"
// lines are skipped). Surrounding white space does not count.
Result<MinisignKey> parseMinisignKey(std::string_view text);

// Reads a signature file: "untrusted comment: ..." / base64 of algorithm, key id and signature /
// "trusted comment: ..." / base64 of the global signature, each line ending in "\n" or "\r\n"
// (the last one may end the file instead). Anything else fails with "malformed signature: ...".
Result<MinisignSignature> parseMinisignSignature(std::string_view text);

// The key id as minisign prints it in a public key's comment line: upper-case hexadecimal
// without leading zeros, so the log names a key the way the publisher's files do.
std::string minisignKeyIdText(const MinisignKeyId& id);

// Everything that does not depend on the signed data: the signature names key's id, and key
// signed the trusted comment together with the signature.
Error verifyGlobalSignature(const MinisignSignature& sig, const MinisignKey& key);

// Whether key signed message with sig's signature. message is the data for a legacy signature
// and the data's BLAKE2b-512 digest for a prehashed one.
Error verifySignedMessage(const MinisignSignature& sig, const MinisignKey& key, const void* message,
                          size_t n);

// Both checks above for data held in memory.
Error verifyMinisign(const MinisignSignature& sig, const MinisignKey& key, std::string_view data);

// Streamed BLAKE2b-512 (OpenSSL), for digesting a download piece by piece.
class Blake2b512 {
  public:
    using Digest = std::array<uint8_t, 64>;
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;

    Error update(const void* data, size_t n);
    Result<Digest> finish();
    // Starts over, as if nothing had been hashed.
    Error reset();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ov
