// core/xray.exe: runs the real core — Debian's v2ray, which reads the same configuration with
// "-config" — for the engine's exact command line "run -c PATH" (run_posix.cpp, run_windows.cpp say
// how the core dies with the process the engine started). The core's standard error joins standard
// output, where the real core reports a bad configuration.
//
// Fake modes for tests, from core-mode.json in the state folder: "listen" (accept on the
// configuration's SOCKS and HTTP inbound ports, no v2ray), "never-listen", "exit-now".
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "winsim/core/core.hpp"
#include "winsim/state.hpp"
#include "winsim/tool.hpp"

namespace lv::winsim {
namespace {

std::vector<Inbound> inbound_ports(const std::string& config_path) {
    std::ifstream in(std::filesystem::u8path(config_path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const Json config = Json::parse(text.str(), nullptr, false);
    std::vector<Inbound> ports;
    if (config.is_discarded() || !config.contains("inbounds") || !config["inbounds"].is_array()) return ports;
    for (const auto& inbound : config["inbounds"]) {
        if (!inbound.is_object() || !inbound.contains("port") || !inbound["port"].is_number_integer()) continue;
        const std::string protocol = inbound.value("protocol", "");
        if (protocol != "socks" && protocol != "http") continue;
        std::string listen = "127.0.0.1";
        if (inbound.contains("listen") && inbound["listen"].is_string()) listen = inbound["listen"].get<std::string>();
        ports.push_back({listen, inbound["port"].get<int>()});
    }
    return ports;
}

int run(int argc, char** argv) {
    const std::filesystem::path state = state_dir();
    const std::vector<std::string> args = process_args(argc, argv);
    const std::string mode = core_mode(state);
    Json extra = Json::object();
    extra["mode"] = mode;
    const char* asset = std::getenv("XRAY_LOCATION_ASSET");
    extra["env"] = Json{{"XRAY_LOCATION_ASSET", asset ? Json(asset) : Json()}};
    append_journal(state, "xray.exe", args, extra);

    if (args.size() != 3 || args[0] != "run" || args[1] != "-c") {
        std::fprintf(stderr, "usage: xray.exe run -c CONFIG\n");
        return 2;
    }
    const std::string& config = args[2];
    if (mode == "exit-now") {
        std::printf("Failed to start: fake core exits at once\n");
        return 23;
    }
    if (mode == "never-listen") {
        std::printf("fake core: started, never listens\n");
        std::fflush(stdout);
        run_forever();
    }
    if (mode == "listen") return run_listen(inbound_ports(config));
    return run_real(state, config);
}

}  // namespace
}  // namespace lv::winsim

int main(int argc, char** argv) { return lv::winsim::guarded_main(argc, argv, lv::winsim::run); }
