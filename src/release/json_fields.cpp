/*
 * Turns JSON text into plain records, reporting bad input as Error values. parseFirst produces a
 * Value, and decodeObject walks its keys and hands each matched value to that field's setter,
 * usually a lambda around decodeString or decodeInt64. Setters share typeError for a value of the
 * wrong type, and the first error ends the decoding.
 */
#include "release/json_fields.h"

#include <limits>
#include <sstream>

#include "core/format.h"
#include "core/strings.h"
#include "core/try.h"

namespace ov::json {

namespace {

const char* kindOf(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::object:
            return "object";
        case Value::value_t::array:
            return "array";
        case Value::value_t::string:
            return "string";
        case Value::value_t::boolean:
            return "bool";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float:
            return "number";
        default:
            return "value";
    }
}

// Longest decoding error text; the reason comes first, the quoted input last.
constexpr size_t kMaxDecodeErrorBytes = 300;

}  // namespace

Result<Value> parseFirst(std::string_view text) {
    // operator>> reads one value and leaves the rest of the stream alone.
    std::istringstream in{std::string(text)};
    Value v;
    try {
        in >> v;
    } catch (const nlohmann::json::exception& e) {
        // The parser quotes the token where it stopped, which can be megabytes of the answer.
        return Error(clipUTF8(std::string("json: ") + e.what(), kMaxDecodeErrorBytes));
    }
    return v;
}

// The views are copied because "%s" needs text ending in a null byte, which a string_view does not
// promise.
Error typeError(const Value& v, std::string_view key, std::string_view type) {
    std::string k(key), t(type);
    return errorf("json: cannot unmarshal %s into field \"%s\" of type %s", kindOf(v), k.c_str(),
                  t.c_str());
}

Error decodeObject(const Value& v, std::string_view what, const std::vector<Field>& fields) {
    if (v.is_null()) return {};
    if (!v.is_object()) {
        std::string w(what);
        return errorf("json: cannot unmarshal %s into %s", kindOf(v), w.c_str());
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        const Field* match = nullptr;
        // Exact matches are sought over all fields first, so a field differing only in case cannot
        // take the key from its exact owner.
        for (const Field& f : fields) {
            if (key == f.key) {
                match = &f;
                break;
            }
        }
        if (match == nullptr) {
            for (const Field& f : fields) {
                if (equalFoldASCII(key, f.key)) {
                    match = &f;
                    break;
                }
            }
        }
        if (match == nullptr || it.value().is_null()) continue;
        // Returns at the first failing setter; fields stored before it keep their new values, so
        // the record may be half filled.
        TRY(match->set(it.value()));
    }
    return {};
}

Error decodeString(const Value& v, std::string_view key, std::string* out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return typeError(v, key, "string");
    *out = v.get<std::string>();
    return {};
}

Error decodeInt64(const Value& v, std::string_view key, int64_t* out) {
    if (v.is_null()) return {};
    // The parser stores negative whole numbers as signed and the others as unsigned, so -5 is
    // handled here and 5 below. Numbers written as 1.0 or 1e3 are floats and end in the type
    // error.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        *out = v.get<int64_t>();
        return {};
    }
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        // 9223372036854775807 is the largest value accepted; one more would not fit int64_t and is
        // reported as a type error.
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            *out = static_cast<int64_t>(u);
            return {};
        }
    }
    return typeError(v, key, "int64");
}

}  // namespace ov::json
