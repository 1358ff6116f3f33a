#include "src/main/args.hpp"

#include "engine/src/sys/json_type.hpp"
#include "shell/api.hpp"

namespace lv::app {
namespace {

// The value under the key, or the shell's text for a missing one.
std::expected<const nlohmann::json*, std::string> lookup(std::string_view command, const nlohmann::json& args,
                                                         std::string_view key) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return &*it;
    }
    return std::unexpected(shell::invalid_argument_text(
        command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
}

std::string wrong_type(std::string_view command, std::string_view key, const nlohmann::json& value,
                       std::string_view expected) {
    return shell::invalid_argument_text(command, key, sys::invalid_json_type(value, expected));
}

}  // namespace

std::expected<std::string, std::string> text_argument(std::string_view command, const nlohmann::json& args,
                                                      std::string_view key) {
    auto value = lookup(command, args, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(wrong_type(command, key, **value, "a string"));
    return (*value)->get<std::string>();
}

std::expected<std::uint64_t, std::string> index_argument(std::string_view command, const nlohmann::json& args,
                                                         std::string_view key) {
    auto value = lookup(command, args, key);
    if (!value) return std::unexpected(value.error());
    // The JSON reader keeps a number with a fraction or an exponent, or one beyond 64 bits, as a
    // floating-point value, and a negative one as signed: only an unsigned integer is a whole index.
    const nlohmann::json& v = **value;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::unexpected(wrong_type(command, key, v, "u64"));
}

std::expected<bool, std::string> bool_argument(std::string_view command, const nlohmann::json& args,
                                               std::string_view key) {
    auto value = lookup(command, args, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return std::unexpected(wrong_type(command, key, **value, "a boolean"));
    return (*value)->get<bool>();
}

}  // namespace lv::app
