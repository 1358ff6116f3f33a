#pragma once
// A test's JSON value from its text; the text is the test's own, so it is valid.
#include <string_view>

#include "engine/src/sys/json.hpp"

namespace lv::test {

inline sys::Json json(std::string_view text) { return *sys::parse_json(text); }

}  // namespace lv::test
