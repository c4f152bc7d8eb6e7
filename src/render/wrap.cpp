/*
 * Breaks text into lines that fit a pixel width. Each paragraph between line feeds is cut into
 * words, which are joined again with single spaces for as long as the measured line fits, so runs
 * of blanks collapse. Without a face nothing can be measured, and paragraphs pass through whole.
 */
#include <string>
#include <vector>

#include "core/strings.h"
#include "render/draw.h"

namespace ov {

namespace {

std::vector<std::string> words(std::string_view para) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < para.size();) {
        char32_t cp = 0;
        const size_t n = decodeUTF8(para, i, &cp);
        if (isUnicodeSpace(cp)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.append(para.substr(i, n));
        }
        // The loop ends only because each decode advances by at least one byte.
        i += n;
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace

std::vector<std::string> wrapText(Face* f, std::string_view input, int maxWidth) {
    std::vector<std::string> lines;
    const std::string text = replaceAll(std::string(input), "\r\n", "\n");
    if (text.empty()) return lines;

    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string_view para = std::string_view(text).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        if (para.empty() || !f) {
            lines.emplace_back(para);
        } else {
            const std::vector<std::string> ws = words(para);
            std::string cur;
            for (const std::string& word : ws) {
                std::string candidate = cur.empty() ? word : cur + " " + word;
                // Widths come in 64ths of a pixel and are rounded up: 641 becomes 11, so it does
                // not fit in 10.
                if (((f->measure(candidate) + 63) >> 6) > maxWidth) {
                    // Empty when the line's first word is itself too wide; that word is kept whole
                    // on its own line.
                    if (!cur.empty()) lines.push_back(std::move(cur));
                    cur = word;
                } else {
                    cur = std::move(candidate);
                }
            }
            // A paragraph of nothing but blanks has no words, yet still yields one empty line.
            if (!cur.empty() || ws.empty()) lines.push_back(std::move(cur));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace ov
