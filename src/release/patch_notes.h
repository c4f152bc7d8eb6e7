// Patch notes: the structured "patchnotes.json" asset of a release, or the release description
// turned into plain lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "release/github.h"
#include "release/release_assets.h"

namespace ov {

struct patchNotes {
    struct Section {
        std::string Heading;
        std::vector<std::string> Items;
    };
    int64_t SchemaVersion = 0;
    std::string Version;
    std::string Title;
    std::string Summary;
    std::vector<Section> Sections;
};

// Time limit of the patch-notes download, the whole exchange included.
inline constexpr std::chrono::seconds kPatchNotesLimit{20};
// Only this much of the "patchnotes.json" asset is read; a document whose JSON value does not
// end within it fails to decode.
inline constexpr size_t kMaxPatchNotesBytes = 256 * 1024;
// plainNews keeps at most this many bytes (cut at a whole UTF-8 character) before the "…".
inline constexpr size_t kNewsMaxBytes = 4000;

// The release's "patchnotes.json", checked. With a cache, the download is conditional on the
// notes kept there, which unchanged notes bring back, and new notes are kept.
Result<patchNotes> fetchReleaseNotes(const ReleaseAssets& assets, const std::string& token,
                                     ReleaseCache* cache = nullptr);
// Decodes the first JSON value of text and checks it as fetchReleaseNotes does, against the
// release tag.
Result<patchNotes> decodePatchNotes(std::string_view text, const std::string& tag);
std::string displayText(const patchNotes& notes);
std::string plainNews(const std::string& description);

}  // namespace ov
