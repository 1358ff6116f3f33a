// core/tun2socks.exe: stand-in for the tunnel bridge. Checks its command line, brings the adapter up in
// adapters.json after a short delay (recording its own pid: the adapter lives only as long as the bridge)
// and runs until killed. Its log goes to standard error.
//
// Modes, from tun2socks-mode.json in the state folder: "normal" (default), "exit-now" (ends at once, as
// without the driver library), "no-adapter" (runs but never brings the adapter up).
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "winsim/tool.hpp"
#include "winsim/tun2socks/adapter.hpp"

namespace lv::winsim {
namespace {

struct Options {
    std::string adapter, proxy, loglevel;
};

// Exactly --device tun://NAME --proxy socks5://HOST:PORT --loglevel LEVEL, each flag once, any order.
std::optional<Options> parse(const std::vector<std::string>& args, std::string& error) {
    Options options;
    bool device = false, proxy = false, level = false;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return error = "missing value for " + args[i], std::nullopt;
        const std::string& flag = args[i];
        const std::string& value = args[i + 1];
        if (flag == "--device" && !device) {
            if (value.rfind("tun://", 0) != 0 || value.size() == 6) return error = "bad device " + value, std::nullopt;
            options.adapter = value.substr(6);
            device = true;
        } else if (flag == "--proxy" && !proxy) {
            const std::string_view rest = std::string_view(value).substr(value.rfind("socks5://", 0) == 0 ? 9 : 0);
            const auto colon = rest.rfind(':');
            if (value.rfind("socks5://", 0) != 0 || colon == std::string_view::npos || colon == 0 ||
                colon + 1 == rest.size() || rest.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos)
                return error = "bad proxy " + value, std::nullopt;
            options.proxy = value;
            proxy = true;
        } else if (flag == "--loglevel" && !level) {
            options.loglevel = value;
            level = true;
        } else {
            return error = "unexpected argument " + flag, std::nullopt;
        }
    }
    if (!device || !proxy || !level) return error = "needs --device, --proxy and --loglevel", std::nullopt;
    return options;
}

int run(int argc, char** argv) {
    const ToolCall call = begin_call("tun2socks", argc, argv);
    std::string error;
    const auto options = parse(call.args, error);
    if (!options) {
        std::fprintf(stderr, "bridge: %s\n", error.c_str());
        return 2;
    }
    std::fprintf(stderr, "bridge: device %s, proxy %s\n", options->adapter.c_str(), options->proxy.c_str());
    const Json mode = load(call.state, "tun2socks-mode.json", "normal");
    if (call.injected_failure || mode == "exit-now") {
        std::fprintf(stderr, "bridge: cannot load the driver library\n");
        std::fprintf(stderr, "bridge: stopped\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (mode == "no-adapter") {
        std::fprintf(stderr, "bridge: adapter %s did not come up\n", options->adapter.c_str());
    } else {
        bring_adapter_up(call.state, options->adapter, process_id());
        std::fprintf(stderr, "bridge: adapter %s up\n", options->adapter.c_str());
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until killed
}

}  // namespace
}  // namespace lv::winsim

int main(int argc, char** argv) { return lv::winsim::guarded_main(argc, argv, lv::winsim::run); }
