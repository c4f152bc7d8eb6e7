// wrapText with the launcher's real faces on any text and width: every word of the text comes
// out once and in order, one paragraph per line feed at least, and only a line holding a single
// word may be wider than the limit. Input: byte 0 picks the face (or none), bytes 1-2 the width.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "fuzz_check.h"
#include "render/draw.h"
#include "render/font.h"

namespace {

std::vector<std::string> splitWords(std::string_view s, bool unicodeSpace) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t n = ov::decodeUTF8(s, i, &cp);
        if (unicodeSpace ? ov::isUnicodeSpace(cp) : cp == ' ') {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.append(s.substr(i, n));
        }
        i += n;
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const ov::Faces& faces = ov::loadFaces();
    ov::Face* const choice[] = {faces.title, faces.heading, faces.button,
                                faces.ui,    faces.small,   nullptr};
    ov::Face* face = choice[data[0] % 6];
    const int maxWidth = int(uint16_t(data[1] | data[2] << 8) % 1200) - 20;
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    const std::vector<std::string> lines = ov::wrapText(face, text, maxWidth);
    const std::string plain = ov::replaceAll(text, "\r\n", "\n");
    if (plain.empty()) {
        FUZZ_CHECK(lines.empty(), "lines from an empty text");
        return 0;
    }

    std::vector<std::string> paragraphs;
    for (size_t start = 0;;) {
        const size_t end = plain.find('\n', start);
        paragraphs.push_back(plain.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (face == nullptr) {
        FUZZ_CHECK(lines == paragraphs, "without a face paragraphs must pass unchanged");
        return 0;
    }
    FUZZ_CHECK(lines.size() >= paragraphs.size(), "%zu lines for %zu paragraphs", lines.size(),
               paragraphs.size());

    std::vector<std::string> in, out;
    for (const std::string& p : paragraphs)
        for (std::string& w : splitWords(p, true)) in.push_back(std::move(w));
    for (const std::string& l : lines) {
        std::vector<std::string> ws = splitWords(l, false);
        const int width = ov::textWidth(face, l);
        FUZZ_CHECK(width <= maxWidth || ws.size() <= 1, "line of %d px over %d: \"%s\"", width,
                   maxWidth, l.c_str());
        for (std::string& w : ws) out.push_back(std::move(w));
    }
    FUZZ_CHECK(in == out, "words lost or reordered (%zu in, %zu out)", in.size(), out.size());
    return 0;
}
