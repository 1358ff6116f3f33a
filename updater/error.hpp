#pragma once
// The failure of an update-facility operation: one text, built where the failure arises and passed on
// unchanged (the commands put their own Russian prefix before it).
#include <string>

namespace lv::update {

struct UpdateError {
    std::string text;
};

}  // namespace lv::update
