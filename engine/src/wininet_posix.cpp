#include "engine/src/wininet.hpp"

#include <string>

#include "winsim/state.hpp"

namespace lv::engine {

// No WinINet here: the stand-ins' journal records the call, so tests see what Windows would be told.
void internet_set_option(std::uint32_t option) {
    try {
        lv::winsim::append_journal(lv::winsim::state_dir(), "wininet", {"InternetSetOptionW", std::to_string(option)},
                                   lv::winsim::Json{{"option", option}});
    } catch (...) {
        // Like the real call, a failed notification is not reported.
    }
}

}  // namespace lv::engine
