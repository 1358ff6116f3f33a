#include "tests/support/revocation_world.hpp"

#include <stdexcept>

#include "engine/src/sys/json.hpp"

namespace lv::test {

RevocationWorld::RevocationWorld() : node_(LV_REVOCATION_WORLD_SCRIPT, {}) {
    // Anything but the JSON line is node's or openssl's complaint.
    const auto said = sys::parse_json(node_.first_line());
    if (!said) throw std::runtime_error("revocation world: node said " + node_.first_line());
    ca = windows_path(said->at("ca").get<std::string>());
    for (const auto& [name, port] : said->at("servers").items()) ports_[name] = port.get<int>();
    crl_port_ = said->at("crl").get<int>();
}

}  // namespace lv::test
