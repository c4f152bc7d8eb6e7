/*
 * Turns release notes into text for the player, by two separate routes. fetchReleaseNotes
 * downloads the structured notes, or takes the cached body when the service answers that nothing
 * has changed; both paths end in decodePatchNotes, which parses and checks them, and displayText
 * lays the result out as plain text. plainNews handles a free-form description instead: it strips
 * simple Markdown marks line by line and cuts the result to a byte limit.
 */
#include "release/patch_notes.h"

#include <locale.h>
#include <wctype.h>

#include <mutex>

#include "core/format.h"
#include "core/strings.h"
#include "core/try.h"
#include "release/json_fields.h"
#include "release/release_cache.h"

namespace ov {

namespace {

constexpr const char* kBullet = "\u2022 ";
constexpr const char* kEllipsis = "\u2026";

bool blank(const std::string& s) { return trimSpace(s).empty(); }

Error decodeSection(const json::Value& v, patchNotes::Section* s) {
    return json::decodeObject(
        v, "patch notes section",
        {
            {"heading",
             [s](const json::Value& x) { return json::decodeString(x, "heading", &s->Heading); }},
            {"items",
             [s](const json::Value& x) {
                 return json::decodeArray<std::string>(
                     x, "items", &s->Items, [](const json::Value& e, std::string* out) {
                         return json::decodeString(e, "items", out);
                     });
             }},
        });
}

Error decodeNotes(const json::Value& v, patchNotes* n) {
    return json::decodeObject(
        v, "patchNotes",
        {
            {"schema_version",
             [n](const json::Value& x) {
                 return json::decodeInt64(x, "schema_version", &n->SchemaVersion);
             }},
            {"version",
             [n](const json::Value& x) { return json::decodeString(x, "version", &n->Version); }},
            {"title",
             [n](const json::Value& x) { return json::decodeString(x, "title", &n->Title); }},
            {"summary",
             [n](const json::Value& x) { return json::decodeString(x, "summary", &n->Summary); }},
            {"sections",
             [n](const json::Value& x) {
                 return json::decodeArray<patchNotes::Section>(x, "sections", &n->Sections,
                                                               decodeSection);
             }},
        });
}

// Full Unicode upper-casing, one code point at a time (simple case mapping), through the C
// library's UTF-8 locale; ASCII only if no such locale exists.
locale_t utf8Locale() {
    // Initialised once, on the first call, and shared from then on. A null result is remembered
    // too, so a system with none of these locales is not searched again. The locale is never
    // freed.
    static locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr)))
                return l;
        }
        return static_cast<locale_t>(nullptr);
    }();
    return loc;
}

std::string toUpperUnicode(std::string_view s) {
    locale_t loc = utf8Locale();
    if (loc == nullptr) return toUpperASCII(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = decodeUTF8(s, i, &cp);
        appendUTF8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)));
        i += n;
    }
    return out;
}

}  // namespace

Result<patchNotes> decodePatchNotes(std::string_view text, const std::string& tag) {
    json::Value v = TRY(json::parseFirst(text));
    patchNotes n;
    TRY(decodeNotes(v, &n));
    // Version must equal the tag character for character: notes that say "1.4.0" fail for the tag
    // "v1.4.0". SchemaVersion starts at 0, so notes that leave it unset fail as well.
    if (n.SchemaVersion != 1 || n.Version != tag || blank(n.Title) || blank(n.Summary) ||
        n.Sections.empty()) {
        return errorf("invalid patch notes for %s", tag.c_str());
    }
    for (const auto& s : n.Sections) {
        if (blank(s.Heading) || s.Items.empty()) return Error("empty patch notes section");
        for (const auto& item : s.Items) {
            if (blank(item)) return Error("empty patch note");
        }
    }
    return n;
}

Result<patchNotes> fetchReleaseNotes(const ReleaseAssets& assets, const std::string& token,
                                     ReleaseCache* cache) {
    if (!assets.patchNotes) return Error("release has no patchnotes.json");
    const DownloadTarget& from = assets.patchNotes->from;
    if (from.url.empty()) return Error("patch notes asset has no URL");
    const CachedAnswer* kept = nullptr;
    auto resp = TRY(ReleaseCache::get(cache, CachedKind::PatchNotes, from.url, token, from.asset,
                                      kPatchNotesLimit, &kept));
    HttpResponse& r = *resp;
    // Has to come before the status check, because a kept answer is signalled by status 304, not
    // 200. The kept body passes the same checks as a fresh download, against the tag of the
    // release now at hand.
    if (kept != nullptr) return decodePatchNotes(kept->body, assets.tag);
    if (r.statusCode() != 200) return errorf("patch notes download: %s", r.status().c_str());
    std::string body;
    bool more = false;
    TRY(r.readUpTo(kMaxPatchNotesBytes, &body, &more));
    // The cache only saves requests: one that cannot be written costs a full answer next time.
    if (cache) (void)cache->remember(CachedKind::PatchNotes, from.url, r.headers(), body);
    return decodePatchNotes(body, assets.tag);
}

// The title is left out. Summary "Hi" and a section "New" with the items "Map" and "Bow" give
// "Hi", a blank line, "NEW", "• Map" and "• Bow"; the final trim drops the line break after the
// last item.
std::string displayText(const patchNotes& notes) {
    std::string out = notes.Summary;
    for (const auto& s : notes.Sections) {
        out += "\n\n";
        out += toUpperUnicode(s.Heading);
        out += "\n";
        for (const auto& item : s.Items) {
            out += kBullet;
            out += item;
            out += "\n";
        }
    }
    return trimSpace(out);
}

std::string plainNews(const std::string& description) {
    std::string text = replaceAll(description, "\r\n", "\n");
    std::string out;
    size_t start = 0;
    // The last line has no line break to find, so its end is the text's size and start becomes
    // size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trimSpace(std::string_view(text).substr(start, end - start));
        size_t hashes = line.find_first_not_of('#');
        line = trimSpace(hashes == std::string::npos ? std::string_view()
                                                     : std::string_view(line).substr(hashes));
        // The emphasis marks go before the bullet test, so "**- Bow**" first becomes "- Bow" and
        // then "• Bow". Heading marks are already gone: "## **Fixes**" ends as "Fixes".
        line = replaceAll(replaceAll(line, "**", ""), "__", "");
        if (hasPrefix(line, "* ") || hasPrefix(line, "- "))
            line = kBullet + trimSpace(std::string_view(line).substr(2));
        // Blank lines at the start add nothing while out is still empty; those between paragraphs
        // are kept.
        if (!out.empty()) out += "\n";
        out += line;
        start = end + 1;
    }
    out = trimSpace(out);
    if (out.size() <= kNewsMaxBytes) return out;

    // Cut at the last whole character within the first kNewsMaxBytes bytes.
    size_t cut = kNewsMaxBytes;
    size_t lead = cut;
    // Steps back over continuation bytes (10xxxxxx), at most three because a UTF-8 character has
    // at most four bytes. For a character in bytes 3999 to 4001, lead stops at 3999, and 3999 + 3
    // is past 4000, so the cut moves back to 3999.
    while (lead > 0 && cut - lead < 3 && (static_cast<unsigned char>(out[lead]) & 0xC0) == 0x80)
        --lead;
    if (lead < cut) {
        char32_t cp;
        size_t n = decodeUTF8(out, lead, &cp);
        if (lead + n > cut) cut = lead;  // that character would be broken; a stray byte is not
    }
    out.resize(cut);
    // Added after the cut, so the result can be three bytes longer than kNewsMaxBytes.
    out += kEllipsis;
    return out;
}

}  // namespace ov
