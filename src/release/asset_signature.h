// Publisher signatures of release assets: beside each asset the release carries
// "<asset name>.minisig", made with the publisher's minisign key, and a launcher built with that
// key's public half unpacks or runs nothing whose signature does not verify.
//
// What is trusted: the key (from the build) and nothing else. Signature files are fetched like
// patch notes (kSignatureLimit, at most kMaxMinisigBytes) and are untrusted. Every failure reads
// "signature check failed for asset <name>: <reason>"; a verified asset is logged in one line
// with the key id and the trusted comment, which is shown nowhere else.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/minisign.h"
#include "release/download.h"
#include "release/github.h"
#include "release/release_assets.h"

namespace ov {

// Time limit of one signature download, the whole exchange included.
inline constexpr std::chrono::seconds kSignatureLimit{20};
// A legacy ("Ed") signature covers the archive's bytes themselves, which Ed25519 takes in one
// piece, so such an archive is mapped into memory whole; larger ones must be signed prehashed
// (minisign's default), which is checked as the archive streams.
inline constexpr int64_t kMaxLegacySignedBytes = int64_t{1} << 30;

// The signatures one release carries, checked against the publisher's key.
class ReleaseSignatures {
  public:
    // Without a key nothing is checked and nothing is fetched. key must outlive this object;
    // token is the one the assets were resolved for.
    ReleaseSignatures(const std::optional<MinisignKey>& key, std::string token)
        : key_(key ? &*key : nullptr), token_(std::move(token)) {}

    bool enabled() const { return key_ != nullptr; }
    // The key's id as minisign prints it; "" without a key.
    std::string keyIdText() const { return key_ ? minisignKeyIdText(key_->id) : ""; }

    // A check for a download (DownloadOptions::check) that accepts only the archive the
    // publisher signed; null without a key. The signature is fetched and its key and trusted
    // comment verified here, before the archive's download starts.
    Result<std::unique_ptr<ArchiveCheck>> archiveCheck(const SignedAsset& asset) const;

    // Checks an asset already held in memory (such as a small manifest). No error without a key.
    Error verify(const SignedAsset& asset, std::string_view bytes) const;

  private:
    // The asset's signature, fetched, read and checked as far as it goes without the asset.
    Result<MinisignSignature> fetchSignature(const SignedAsset& asset) const;

    const MinisignKey* key_;
    std::string token_;
};

}  // namespace ov
