// decodePatchNotes on any bytes: the first line is the release tag, the rest the document.
// Accepted notes must meet every rule the checks promise, and their display text must be
// trimmed, list every item behind a bullet and stay well-formed UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "fuzz_check.h"
#include "release/patch_notes.h"

namespace {

// The trailing blank belongs to the pattern, so a bullet character with no blank after it is not
// counted.
constexpr std::string_view kBullet = "\xE2\x80\xA2 ";

bool blank(const std::string& s) { return ov::trimSpace(s).empty(); }

// Counts matches that do not overlap, as each search resumes behind the last match: "aaaa" holds
// "aa" twice. The needle must not be empty, or the position would never advance and the loop would
// not end.
size_t count(std::string_view text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t nl = in.find('\n');
    const std::string tag(nl == std::string_view::npos ? std::string_view() : in.substr(0, nl));
    // Input without a line feed is all document and its tag is empty; "v1\n{}" gives the tag "v1"
    // and the document "{}".
    const std::string_view doc = nl == std::string_view::npos ? in : in.substr(nl + 1);

    ov::Result<ov::patchNotes> notes = ov::decodePatchNotes(doc, tag);
    if (!notes.ok()) {
        FUZZ_CHECK(!notes.error().message().empty(), "failure without a message");
        return 0;
    }
    const ov::patchNotes& n = *notes;
    FUZZ_CHECK(n.SchemaVersion == 1, "schema %lld accepted", (long long)n.SchemaVersion);
    FUZZ_CHECK(n.Version == tag, "version differs from the tag");
    FUZZ_CHECK(!blank(n.Title) && !blank(n.Summary) && !n.Sections.empty(), "blank notes accepted");
    size_t items = 0;
    // Stays true only while the summary, headings and items seen so far are all well-formed; the
    // display text is held to UTF-8 only then.
    bool utf8 = ov::fuzz::validUTF8(n.Summary);
    for (const auto& s : n.Sections) {
        FUZZ_CHECK(!blank(s.Heading) && !s.Items.empty(), "empty section accepted");
        utf8 = utf8 && ov::fuzz::validUTF8(s.Heading);
        for (const auto& item : s.Items) {
            FUZZ_CHECK(!blank(item), "blank item accepted");
            utf8 = utf8 && ov::fuzz::validUTF8(item);
            ++items;
        }
    }

    const std::string text = ov::displayText(n);
    FUZZ_CHECK(text == ov::trimSpace(text), "display text not trimmed");
    // At least, not exactly: an item's own text may hold a bullet too, which would raise the
    // count.
    FUZZ_CHECK(count(text, kBullet) >= items, "%zu items, fewer bullets", items);
    if (utf8) FUZZ_CHECK(ov::fuzz::validUTF8(text), "display text is not UTF-8");
    return 0;
}
