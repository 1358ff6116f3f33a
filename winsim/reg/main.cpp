// Stand-in for the Windows `reg` tool: query, add and delete of values, kept in registry.json.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "winsim/tool.hpp"

namespace lv::winsim {
namespace {

constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";
constexpr const char* kSyntax = "ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n";

// op and key are the first two arguments; each switch keeps the last value given for it.
struct Options {
    std::string op, key;
    std::optional<std::string> name, type, data;
    bool force = false;
};

// Too few arguments, a switch without its value, or any unknown word gives nothing, which run
// reports as invalid syntax. Switches match in any case.
std::optional<Options> parse(const std::vector<std::string>& args) {
    if (args.size() < 2) return std::nullopt;
    Options o;
    o.op = args[0];
    o.key = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // next moves the shared index onto the value it takes, so the loop's increment then
        // reaches the following switch.
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (iequals(a, "/v")) {
            if (!(o.name = next())) return std::nullopt;
        } else if (iequals(a, "/t")) {
            if (!(o.type = next())) return std::nullopt;
        } else if (iequals(a, "/d")) {
            if (!(o.data = next())) return std::nullopt;
        } else if (iequals(a, "/f")) {
            o.force = true;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// Accepts decimal or hex after 0x or 0X. strtoull would wrap a leading minus, so signs are
// rejected here, along with trailing text and anything above max. With max 0xFFFFFFFF, "0x1F"
// gives 31, while "4294967296" fails.
std::optional<unsigned long long> parse_number(const std::string& text, unsigned long long max) {
    if (text.empty()) return std::nullopt;
    int base = 10;
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || digits[0] == '-' || digits[0] == '+' || v > max) return std::nullopt;
    return v;
}

// A number prints as lowercase hex, for example 31 as "0x1f". A string prints as it is, and any
// other data prints as JSON text.
std::string shown(const RegValue& v) {
    if (v.data.is_number_unsigned() || v.data.is_number_integer())
        return fmt::format("0x{:x}", v.data.get<unsigned long long>());
    if (v.data.is_string()) return v.data.get<std::string>();
    return v.data.dump();
}

int query(const ToolCall& call, const Options& o) {
    if (!o.name) {
        std::fputs(kSyntax, stderr);
        return 1;
    }
    auto value = reg_value(call.state, *o.name, o.key);
    if (!value) {
        std::fputs(kNotFound, stderr);
        return 1;
    }
    // A blank line, the long key name, then the name, type and data each preceded by four spaces,
    // then a blank line.
    std::cout << "\r\n" << canonical_key(o.key) << "\r\n"
              << "    " << *o.name << "    " << value->type << "    " << shown(*value) << "\r\n"
              << "\r\n";
    return 0;
}

int add(const ToolCall& call, const Options& o) {
    if (!o.name) {
        std::fputs(kSyntax, stderr);
        return 1;
    }
    // Type defaults to REG_SZ and data to empty. For DWORD and QWORD, empty data counts as 0.
    const std::string type = o.type.value_or("REG_SZ");
    const std::string data = o.data.value_or("");
    RegValue value{type, data};
    if (iequals(type, "REG_DWORD") || iequals(type, "REG_QWORD")) {
        auto n = parse_number(data.empty() ? "0" : data, iequals(type, "REG_DWORD") ? 0xFFFFFFFFull : ~0ull);
        if (!n) {
            std::fputs("ERROR: Invalid value data.\r\n", stderr);
            return 1;
        }
        // The number is stored under the upper-case type name, so "reg_dword" is kept as
        // "REG_DWORD".
        value = RegValue{iequals(type, "REG_DWORD") ? "REG_DWORD" : "REG_QWORD", *n};
    } else if (!iequals(type, "REG_SZ") && !iequals(type, "REG_EXPAND_SZ")) {
        std::fputs("ERROR: Invalid type.\r\n", stderr);
        return 1;
    }
    // Without /f, an existing value, matched without regard to case, is never overwritten.
    if (!o.force && reg_value(call.state, *o.name, o.key)) {
        // The real tool would ask; with a null standard input the answer is no.
        std::cout << "Value " << *o.name << " exists, overwrite(Yes/No)? ";
        std::cout << "\r\nThe operation was canceled by the user.\r\n";
        return 1;
    }
    set_reg_value(call.state, *o.name, value, o.key);
    std::cout << "The operation completed successfully.\r\n";
    return 0;
}

int remove(const ToolCall& call, const Options& o) {
    if (!o.name) {
        std::fputs(kSyntax, stderr);
        return 1;
    }
    // The check comes first so that a missing value reports not found; delete_reg_value alone
    // would change nothing and the call would look successful.
    if (!reg_value(call.state, *o.name, o.key)) {
        std::fputs(kNotFound, stderr);
        return 1;
    }
    delete_reg_value(call.state, *o.name, o.key);
    std::cout << "The operation completed successfully.\r\n";
    return 0;
}

// The injected failure is checked before parsing, so even malformed calls fail with access denied.
// Operation names match in any case.
int run(int argc, char** argv) {
    const ToolCall call = begin_call("reg", argc, argv);
    if (call.injected_failure) {
        std::fputs("ERROR: Access is denied.\r\n", stderr);
        return 1;
    }
    const auto options = parse(call.args);
    if (!options) {
        std::fputs(kSyntax, stderr);
        return 1;
    }
    if (iequals(options->op, "query")) return query(call, *options);
    if (iequals(options->op, "add")) return add(call, *options);
    if (iequals(options->op, "delete")) return remove(call, *options);
    std::fputs(kSyntax, stderr);
    return 1;
}

}  // namespace
}  // namespace lv::winsim

int main(int argc, char** argv) { return lv::winsim::guarded_main(argc, argv, lv::winsim::run); }
