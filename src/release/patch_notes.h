// Patch notes: the structured "patchnotes.json" asset of a release, or the release description
// turned into plain lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "release/github.h"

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

Result<patchNotes> fetchReleaseNotes(const ghRelease& release, const std::string& token);
std::string displayText(const patchNotes& notes);
std::string plainNews(const std::string& description);

}  // namespace ov
