#pragma once
// The failure of an update-facility operation: one text, built where the failure arises and passed on
// unchanged (the commands put their own Russian prefix before it).
#include <expected>
#include <string>
#include <string_view>

namespace lv::updater {

struct UpdateError {
    std::string text;
};

inline std::unexpected<UpdateError> fail(std::string_view text) { return std::unexpected(UpdateError{std::string(text)}); }

}  // namespace lv::updater
