/*
 * Turns a parsed JSON value into the words of a type-mismatch message. describe_json picks a
 * phrase for the value's type, either the bare kind or the kind with the value, and
 * invalid_json_type wraps that phrase with what the reader wanted.
 */
#include "engine/src/sys/json_type.hpp"

#include <fmt/format.h>

#include "engine/src/sys/quote.hpp"

namespace lv::sys {

std::string describe_json(const Json& value, JsonFound shown) {
    const bool kind = shown == JsonFound::Kind;
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean:
            return kind ? "boolean" : fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
        // Both integer storage kinds read "number" in Kind form. In Value form, dump() gives the
        // digits, so an unsigned 5 shows as integer `5`.
        case Json::value_t::number_unsigned: return kind ? "number" : fmt::format("integer `{}`", value.dump());
        // The writer's shortest form, with ".0" on a whole number.
        case Json::value_t::number_float: return kind ? "number" : fmt::format("floating point `{}`", value.dump());
        case Json::value_t::string:
            return kind ? "string" : "string " + quote_text(value.get_ref<const std::string&>());
        // Arrays and objects never show their content in either form. The default case answers
        // "map" for objects and for every type not listed above.
        case Json::value_t::array: return "sequence";
        default: return "map";
    }
}

std::string invalid_json_type(const Json& found, std::string_view wanted, JsonFound shown) {
    return fmt::format("invalid type: {}, expected {}", describe_json(found, shown), wanted);
}

}  // namespace lv::sys
