// Decoding JSON objects into records by key, the way the release service's answers and the
// patch notes are read: keys match field names exactly or, failing that, without regard to ASCII
// case; unknown keys are ignored; a missing or null value leaves the field as it was; a value of
// the wrong JSON type is an error. Only the first JSON value of a text is read.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ov::json {

using Value = nlohmann::ordered_json;

// Parses the first JSON value of text; what follows it is not examined.
Result<Value> parseFirst(std::string_view text);

// One field of a record: its key and how a non-null value is stored.
struct Field {
    const char* key;
    std::function<Error(const Value&)> set;
};

// Stores the object v into fields, in the order of v's keys (a later key for the same field
// wins). null leaves every field as it is; any other non-object is an error naming what.
Error decodeObject(const Value& v, std::string_view what, const std::vector<Field>& fields);

// Typed setters; key only names the field in the error text.
Error decodeString(const Value& v, std::string_view key, std::string* out);
Error decodeInt64(const Value& v, std::string_view key, int64_t* out);
// An array: each non-null element through item (a null element leaves its slot default).
template <class T>
Error decodeArray(const Value& v, std::string_view key, std::vector<T>* out,
                  const std::function<Error(const Value&, T*)>& item);

// "json: cannot unmarshal <kind> into field "<key>" of type <type>".
Error typeError(const Value& v, std::string_view key, std::string_view type);

template <class T>
Error decodeArray(const Value& v, std::string_view key, std::vector<T>* out,
                  const std::function<Error(const Value&, T*)>& item) {
    if (!v.is_array()) return typeError(v, key, "array");
    std::vector<T> items;
    items.reserve(v.size());
    for (const Value& e : v) {
        items.emplace_back();
        if (e.is_null()) continue;
        if (Error err = item(e, &items.back())) return err;
    }
    *out = std::move(items);
    return {};
}

}  // namespace ov::json
