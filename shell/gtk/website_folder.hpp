#pragma once
// The folder the web view keeps the page's website data in, named the way WebKit can take it.
#include <filesystem>
#include <string>

#include "engine/src/sys/process.hpp"

namespace lv::shell {

// WebKit reads a folder's name as UTF-8 and takes a name that is not (a legacy encoding) for no folder
// at all: the data would go to the working folder. Such a folder is made (the user's alone, as set-up
// makes the data folder) and held open while this lives, and named by its descriptor under
// /proc/<pid>/fd, which every process of the web view follows to the folder itself. A UTF-8 name,
// and a folder that cannot be made or opened, are named as they are.
class WebsiteFolder {
public:
    explicit WebsiteFolder(const std::filesystem::path& folder);

    // What WebKit is given for the folder.
    const std::string& name() const { return name_; }

private:
    sys::FileHandle held_;
    std::string name_;
};

}  // namespace lv::shell
