#pragma once
// The load_subscription answer built as a JSON value, item by item: the plain form that the
// program's one-pass writer (write_server_list) must give the text of.
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/src/servers.hpp"
#include "src/main/subscription.hpp"

namespace lv::test {

inline nlohmann::ordered_json server_list_items(const std::vector<engine::Server>& servers) {
    auto items = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < servers.size(); ++i)
        items.push_back(app::to_json(app::ServerListItem{i, servers[i].name, app::transport_of(servers[i])}));
    return items;
}

}  // namespace lv::test
