#pragma once
// Strict JSON in and out. Objects are maps sorted byte-wise by member name, so a name given twice
// keeps its last value, and writing is compact with members in that order.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lv::sys {

using Json = nlohmann::json;

// Deeper input is refused before parsing: writing or destroying very deep values recurses.
constexpr std::size_t kMaxJsonDepth = 128;
// The failure text for it.
constexpr std::string_view kJsonTooDeep = "JSON nested too deeply";

// Whether a value already built (by another reader) nests arrays and objects deeper than
// kMaxJsonDepth: walked without recursion, so before anything copies or writes it, which recurses.
bool nests_too_deeply(const Json& value);

// Parses one JSON text. Refuses a leading byte-order mark, comments, trailing data, invalid UTF-8,
// a NUL byte anywhere and nesting deeper than kMaxJsonDepth. The failure text is the parser's own.
std::expected<Json, std::string> parse_json(std::string_view text);

// Reads a JSON text by the same rules as parse_json, but a top-level array is never held whole:
// each element is handed to on_element as soon as it is read, in order, and the answer is then an
// empty array. Any other value is answered whole. When the text turns out broken, the elements read
// before the fault have already been handed over: callers drop what they built from them.
std::expected<Json, std::string> read_json_elements(std::string_view text,
                                                    const std::function<void(Json&& element)>& on_element);

// Compact text, members sorted; invalid UTF-8 in strings (only possible in values built by code)
// becomes U+FFFD instead of throwing.
std::string write_json(const Json& value);

// Appends to out exactly the text write_json answers, without a string of its own: a caller that
// writes many values reuses one buffer instead of growing a fresh string for each.
void append_json(std::string& out, const Json& value);

// Compact text of an insertion-ordered value (answers whose key order is fixed).
std::string write_json(const nlohmann::ordered_json& value);

}  // namespace lv::sys
