#pragma once
// What a second launch hands the running instance: its command-line arguments (its own path first)
// and its working folder, as one JSON text, whatever carries it (a socket, a window message).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv::shell {

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

std::string encode_handover(const Handover& h);
std::optional<Handover> decode_handover(std::string_view text);

}  // namespace lv::shell
