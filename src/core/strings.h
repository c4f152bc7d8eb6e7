#pragma once

#include <string>
#include <string_view>

namespace ov {

// Removes leading and trailing white space: ASCII blanks and the other code points Unicode
// classes as white space (no-break space, the en/em spaces, ideographic space and so on).
std::string trimSpace(std::string_view s);

// ASCII case mapping; other bytes pass through unchanged.
std::string toLowerASCII(std::string_view s);
std::string toUpperASCII(std::string_view s);
// Equal when ASCII letters are compared without regard to case; other bytes must match exactly.
bool equalFoldASCII(std::string_view a, std::string_view b);

bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

// Decodes one UTF-8 code point at s[i]; returns its length in bytes (1 for an invalid byte,
// which decodes as U+FFFD).
size_t decodeUTF8(std::string_view s, size_t i, char32_t* cp);
void appendUTF8(std::string& out, char32_t cp);
bool isUnicodeSpace(char32_t cp);

// s when it has at most maxBytes bytes; otherwise its start, cut before a UTF-8 lead byte so no
// character is split, followed by "…", maxBytes in all (maxBytes of at least 3).
std::string clipUTF8(std::string_view s, size_t maxBytes);

// An address as messages show it: user name and password ("https://user:secret@host/") become
// "***" ("https://***@host/"). Anything without "scheme://" comes back unchanged.
std::string redactUserInfo(std::string_view address);

}  // namespace ov
