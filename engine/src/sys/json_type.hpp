#pragma once
// The JSON readers' message for a value of the wrong type: "invalid type: ", what was found,
// ", expected " and what was wanted. The page, the update texts and the start-up failure show it
// unchanged.
#include <string>
#include <string_view>

#include "engine/src/sys/json.hpp"

namespace lv::sys {

enum class JsonFound {
    Value,  // "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map"
    Kind,   // "null", "boolean", "number", "string", "sequence", "map": the updater section's words
};

std::string describe_json(const Json& value, JsonFound shown = JsonFound::Value);

std::string invalid_json_type(const Json& found, std::string_view wanted, JsonFound shown = JsonFound::Value);

}  // namespace lv::sys
