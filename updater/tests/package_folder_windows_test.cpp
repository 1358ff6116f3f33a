// The package folder on Windows (under Wine here), where a name part such as "D:." is a drive's
// current folder: an archive's names stay inside the package folder, and no folder is started as the
// installer.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "engine/src/sys/process.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_builder.hpp"
#include "updater/package_folder.hpp"

namespace lv::updater {
namespace {

namespace fs = std::filesystem;
using test::ZipBuilder;
using test::ZipItem;

bool wait_until(const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A free drive letter that names `folder` for as long as this lives. Wine keeps its drives as links
// in the prefix's dosdevices folder and starts host programs too, so the host's ln makes one there;
// Windows itself has DefineDosDeviceW.
class MappedDrive {
public:
    explicit MappedDrive(const fs::path& folder) {
        const DWORD used = GetLogicalDrives();
        for (char c = 'D'; c <= 'Y' && !letter_; ++c)
            if (!(used & (1u << (c - 'A')))) letter_ = c;
        if (!letter_) return;
        using UnixName = char*(CDECL*)(const wchar_t*);
        auto unix_name = reinterpret_cast<UnixName>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (!unix_name) {
            mapped_ = DefineDosDeviceW(0, drive().c_str(), folder.c_str()) != 0;
            return;
        }
        auto unix_text = [&](const fs::path& p) {
            char* name = unix_name(p.c_str());
            std::string text = name ? name : "";
            HeapFree(GetProcessHeap(), 0, name);
            return text;
        };
        // C: is "<prefix>/dosdevices/c:/" to Wine.
        std::string devices = unix_text(L"C:\\");
        if (devices.size() < 3) return;
        devices.resize(devices.size() - 3);
        link_ = devices + static_cast<char>(letter_ - 'A' + 'a') + ":";
        host("/usr/bin/ln -sfn \"" + unix_text(folder) + "\" \"" + link_ + "\"");
        // The host program is not waited for by Wine: the drive is there once a file written through it
        // appears in the folder.
        const fs::path probe = folder / "probe", through = fs::path(drive() + L"\\probe");
        mapped_ = wait_until([&] {
            std::error_code ec;
            if (!fs::exists(through, ec)) {
                HANDLE h = CreateFileW(through.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
                if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            }
            return fs::exists(probe, ec);
        });
        std::error_code ec;
        fs::remove(probe, ec);
    }
    ~MappedDrive() {
        if (!mapped_) return;
        if (link_.empty()) {
            DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive().c_str(), nullptr);
            return;
        }
        host("/usr/bin/rm -f \"" + link_ + "\"");
        wait_until([&] { return GetFileAttributesW((drive() + L"\\").c_str()) == INVALID_FILE_ATTRIBUTES; });
    }
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;

    bool mapped() const { return mapped_; }
    char letter() const { return letter_; }

private:
    std::wstring drive() const { return {static_cast<wchar_t>(letter_), L':'}; }
    static void host(const std::string& command) {
        std::wstring line = L"Z:" + fs::u8path(command).wstring();
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }

    char letter_ = 0;
    bool mapped_ = false;
    std::string link_;  // the link in Wine's dosdevices folder
};

TEST(WindowsPackageFolder, ADriveInAnEntryNameWritesNothingOnThatDrive) {
    lv::test::TempDir dir;
    fs::create_directories(dir / "drive");
    fs::create_directories(dir / "temp");
    MappedDrive drive(dir / "drive");
    ASSERT_TRUE(drive.mapped()) << "no drive letter could be given to " << (dir / "drive");
    const std::string d(1, drive.letter());
    const std::vector<ZipItem> evil = {
        {"x/" + d + ":./evil5.txt", "evil"}, {"x/" + d + ":./sub/evil6.txt", "evil"}, {"x/" + d + ":../evil8.txt", "evil"},
        {"x/" + d + ":./setup.exe", "MZ evil"}, {"x/" + d + ":./made/"}, {"x\\" + d + ":.\\evil9.txt", "evil"},
    };
    for (const auto& item : evil) {
        SCOPED_TRACE(item.name);
        for (const fs::path& folder : {dir / "temp", dir / "drive"}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        const auto zip = ZipBuilder::build({{"setup.exe", "MZ installer"}, {"x/"}, item});
        auto rec = extract_package_archive(lv::test::bytes(zip), "Lumenvault VPN", "1.3.0", dir / "temp");
        EXPECT_EQ(rec ? std::string("extracted") : rec.error().text, "invalid Zip archive: Invalid file path");
        const auto written = lv::test::tree(dir / "drive");
        EXPECT_EQ(written, std::set<std::string>{}) << "written on the drive";
    }
}

// A folder named like an installer is not one: the hand-over fails with the archive's text before
// the clean-up, and the program goes on (the child returns instead of ending with code 0).
TEST(WindowsPackageFolder, AFolderNamedLikeAnInstallerIsNeverStarted) {
    lv::test::TempDir dir;
    const fs::path package = dir / "package.zip", marker = dir / "marker";
    {
        const auto zip = ZipBuilder::build({{"aaa.exe/"}, {"aaa.exe/readme.txt", "read me"}});
        std::ofstream(package, std::ios::binary) << zip;
    }
    const fs::path bin = sys::current_exe().value().parent_path();
    sys::Command c = sys::hidden_command(sys::path_text(bin / "lv_test_installer_handover.exe"));
    c.args = {sys::path_text(package), sys::path_text(marker), "C:\\Program Files\\Lumenvault VPN\\lumenvault-vpn.exe"};
    c.env = {{"TMP", sys::path_text(dir.path())}, {"TEMP", sys::path_text(dir.path())}};
    c.stdout_stream = sys::Stdio::pipe();
    c.stderr_stream = sys::Stdio::pipe();
    auto child = sys::start_process(c);
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto output = child->read_pipes();
    EXPECT_EQ(child->wait().value(), 3u) << output->second;
    EXPECT_NE(output->second.find("hand-over failed: binary for the current target not found in the archive"),
              std::string::npos)
        << output->second;
    EXPECT_FALSE(fs::exists(marker)) << "the clean-up ran";
}

}  // namespace
}  // namespace lv::updater
