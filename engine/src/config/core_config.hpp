#pragma once
// The core's configuration for one server: the server's own configuration with the program's two
// local inbounds in place of every listener it names and its log files switched off, plus default
// logging and statistics.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lv::engine {

// `config` is a `Server::config`. Answers compact JSON with sorted keys, or the failure text
// "конфиг сервера не разобрать: …" / "конфиг сервера должен быть объектом".
std::expected<std::string, std::string> build_core_config(std::string_view config, std::uint16_t socks_port,
                                                          std::uint16_t http_port);

}  // namespace lv::engine
