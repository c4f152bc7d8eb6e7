/*
 * Loads, queries and rewrites the record of checked files, held as a header line followed by one
 * stamped line per file. An install loads the old record, looks up each file it finds by its
 * present stamp, adds the survivors to a fresh journal and saves that; later lines are appended to
 * the saved file directly.
 */
#include "install/stream_journal.h"

#include "core/fsutil.h"
#include "core/strings.h"
#include "core/try.h"

namespace ov {

namespace {

constexpr std::string_view kJournalHeader = "orrin-vale streamed files 1\n";
// An older launcher wrote the same lines under the digest cache's header.
constexpr std::string_view kOlderHeader = "orrin-vale game files 1\n";

}  // namespace

StreamJournal StreamJournal::load(const std::string& path) {
    StreamJournal journal;
    std::optional<std::string> text = readRegularCapped(path, kMaxGameFilesCacheBytes);
    if (!text || !(hasPrefix(*text, kJournalHeader) || hasPrefix(*text, kOlderHeader))) {
        return journal;
    }
    size_t at = text->find('\n') + 1;
    // Text after the last newline is never parsed, which drops a line cut off mid-write. A
    // complete line that does not parse empties the whole journal, and of two lines for one path
    // the later wins.
    for (size_t nl; (nl = text->find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string name, sha;
        FileStamp stamp;
        if (!parseStampedLine(text->substr(at, nl - at), &name, &stamp, &sha)) return {};
        journal.add(name, stamp, sha);
    }
    return journal;
}

std::string StreamJournal::vouchedFor(const std::string& path, const FileStamp& stamp) const {
    auto it = files_.find(path);
    if (it == files_.end() || !stampStillHolds(it->second.stamp, stamp)) return "";
    return it->second.sha256;
}

void StreamJournal::add(const std::string& path, const FileStamp& stamp,
                        const std::string& sha256) {
    if (path.find('\n') == std::string::npos) files_[path] = {stamp, sha256};
}

Error StreamJournal::save(const std::string& path) const {
    std::string text(kJournalHeader);
    for (const auto& [name, f] : files_) text += stampedLine(name, f.stamp, f.sha256);
    return writeFileAtomic(path, text, 0644);
}

}  // namespace ov
