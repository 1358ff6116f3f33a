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

// A folder of its own for each input, removed when the input is done, so no run leaves one behind.
class Root {
public:
    Root() {
        std::string pattern = (fs::temp_directory_path() / "lv-zip-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~Root() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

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
    const Root root;
    const fs::path temp = root.path() / "temp";
    fs::create_directories(temp);
    (void)lv::updater::extract_package_archive(std::span(data, size), "Lumenvault VPN", "1.3.0", temp);
    // Only the one package folder may exist beside nothing else.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root.path())) {
        (void)e;
        ++entries;
    }
    if (entries != 1) std::abort();
    for (const auto& folder : fs::directory_iterator(temp)) check_inside(folder.path());
    return 0;
}
