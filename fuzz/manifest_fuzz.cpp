// The manifest reader and the end of a check never crash, and an offered release is always newer and
// carries this platform's download.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/sys/json.hpp"
#include "updater/check.hpp"
#include "updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = lv::sys::parse_json(text);
    if (!value) return 0;
    auto manifest = lv::updater::read_update_manifest(*value);
    if (!manifest) {
        if (manifest.error().text.empty()) std::abort();
        return 0;
    }
    lv::updater::UpdateFacility facility;
    facility.program.running_version = *lv::sys::read_version_text("1.2.1");
    facility.program.installer_kind = lv::updater::InstallerKind::Nsis;
    auto result = lv::updater::finish_check(*manifest, *value, facility);
    if (result && *result) {
        const auto& u = **result;
        auto offered = lv::sys::read_version_text(u.version);
        if (!offered || !lv::sys::version_is_newer(*offered, facility.program.running_version)) std::abort();
        if (u.download_url.empty()) std::abort();
    }
    (void)lv::updater::fill_endpoint_placeholders(std::string(text.substr(0, 256)), facility);
    return 0;
}
