#include "shell/gtk/website_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "engine/src/sys/private_files.hpp"

namespace lv::shell {

WebsiteFolder::WebsiteFolder(const std::filesystem::path& folder) : name_(folder.native()) {
    if (sys::path_is_unicode(folder) || !sys::create_private_dirs(folder)) return;
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    held_ = sys::FileHandle(fd);
    name_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

}  // namespace lv::shell
