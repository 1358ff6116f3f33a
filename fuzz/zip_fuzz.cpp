// Extraction of any bytes as a ZIP package never crashes and never writes or links anything outside
// the package folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "updater/package_folder.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& root() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "lv-zip-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

// Every link under the folder must point, by its text, somewhere inside it.
void check_inside(const fs::path& folder) {
    const auto base = fs::weakly_canonical(folder).string() + "/";
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_symlink()) continue;
        std::error_code ec;
        auto target = fs::weakly_canonical(it->path(), ec);
        if (!ec && !(target.string() + "/").starts_with(base)) std::abort();
        it.disable_recursion_pending();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path temp = root() / "temp";
    fs::create_directories(temp);
    (void)lv::update::extract_package_archive(std::span(data, size), "Lumenvault VPN", "1.3.0", temp);
    // Only the one package folder may exist beside nothing else.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root())) {
        (void)e;
        ++entries;
    }
    if (entries != 1) std::abort();
    for (const auto& folder : fs::directory_iterator(temp)) check_inside(folder.path());
    fs::remove_all(temp);
    return 0;
}
