#pragma once
// The bridge's virtual adapter in adapters.json: {"<name>": {"index": 17, "pid": <bridge>}}. An adapter
// whose bridge has ended is gone, as a real one vanishes with the process that holds it; one written
// without a pid (by a test) stays.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lv::winsim {

constexpr std::uint32_t kBridgeAdapterIndex = 17;

void bring_adapter_up(const std::filesystem::path& state, std::string_view name, std::uint32_t bridge);

// The adapter's interface index while it is up.
std::optional<std::uint32_t> adapter_index(const std::filesystem::path& state, std::string_view name);

}  // namespace lv::winsim
