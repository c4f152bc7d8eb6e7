// Python's zipfile as a second zip reader and writer for tests: archives the launcher reads are
// compared with what an independent implementation makes of them, and archives it must install
// are made the way many publishers' scripts make them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/fsutil.h"
#include "test_support/temp_dir.h"

namespace ov::testing {

inline bool havePython() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

inline std::string toHex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string fromHex(const std::string& s) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += char(nibble(s[i]) << 4 | nibble(s[i + 1]));
    return out;
}

// Runs a Python program with arguments; true when it exits with 0.
inline bool runPython(const std::string& program, const std::vector<std::string>& args) {
    TempDir dir;
    const std::string script = dir.path() + "/run.py";
    if (writeFile(script, program, 0644)) return false;
    std::string cmd = "python3 '" + script + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    return std::system(cmd.c_str()) == 0;
}

// Every entry that is not a folder, as Python's zipfile reads it (CRC-32 checked): name and
// content, in central-directory order. Empty with *ok false when Python cannot read it.
inline std::vector<std::pair<std::string, std::string>> readWithPython(const std::string& archive,
                                                                       bool* ok) {
    static const char* kProgram = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[2], "w") as out:
    for info in z.infolist():
        if not info.is_dir():
            out.write(info.filename.encode("utf-8", "surrogateescape").hex() + " " +
                      z.read(info).hex() + "\n")
)";
    TempDir dir;
    const std::string listing = dir.path() + "/entries";
    std::vector<std::pair<std::string, std::string>> entries;
    *ok = runPython(kProgram, {archive, listing});
    if (!*ok) return entries;
    Result<std::string> text = readFile(listing);
    *ok = text.ok();
    if (!*ok) return entries;
    size_t at = 0;
    while (at < text->size()) {
        const size_t nl = text->find('\n', at);
        const std::string line = text->substr(at, nl - at);
        const size_t sp = line.find(' ');
        entries.emplace_back(fromHex(line.substr(0, sp)), fromHex(line.substr(sp + 1)));
        at = nl + 1;
    }
    return entries;
}

struct PythonEntry {
    std::string name;
    std::string data;
    uint32_t perm = 0644;
    bool store = false;
};

// Writes the entries, in order, as Python's zipfile writes them (made by Unix, the mode in the
// external attributes); a name given twice is written twice, as zipfile allows.
inline bool writeWithPython(const std::string& archive, const std::vector<PythonEntry>& entries) {
    static const char* kProgram = R"(import sys, warnings, zipfile
warnings.simplefilter("ignore")  # zipfile warns of repeated names, and writes them all the same
with zipfile.ZipFile(sys.argv[1], "w") as z, open(sys.argv[2]) as listing:
    for line in listing:
        name, perm, store, data = line.rstrip("\n").split(" ")
        info = zipfile.ZipInfo(bytes.fromhex(name).decode("utf-8"))
        info.external_attr = (0o100000 | int(perm, 8)) << 16
        info.compress_type = zipfile.ZIP_STORED if store == "1" else zipfile.ZIP_DEFLATED
        z.writestr(info, bytes.fromhex(data))
)";
    TempDir dir;
    std::string listing;
    for (const PythonEntry& e : entries) {
        char perm[16];
        std::snprintf(perm, sizeof perm, "%o", e.perm);
        listing +=
            toHex(e.name) + " " + perm + " " + (e.store ? "1" : "0") + " " + toHex(e.data) + "\n";
    }
    if (writeFile(dir.path() + "/entries", listing, 0644)) return false;
    return runPython(kProgram, {archive, dir.path() + "/entries"});
}

}  // namespace ov::testing
