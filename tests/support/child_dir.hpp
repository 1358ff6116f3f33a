#pragma once
// A folder that a test and its death-test child share: the child (a fresh run of the same test)
// finds the parent's folder in the environment instead of making its own.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace lv::test {

constexpr const char* kChildDirVariable = "LV_CHILD_TEST_DIR";

class ChildDir {
public:
    ChildDir() {
        if (const char* dir = std::getenv(kChildDirVariable)) {
            path_ = dir;
            return;
        }
        owner_ = true;
        path_ = std::filesystem::temp_directory_path() /
                ("lv-child-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        ::setenv(kChildDirVariable, path_.c_str(), 1);
    }
    ~ChildDir() {
        if (!owner_) return;
        ::unsetenv(kChildDirVariable);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ChildDir(const ChildDir&) = delete;
    ChildDir& operator=(const ChildDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    bool owner_ = false;
};

}  // namespace lv::test
