// The start line names the core folder as Windows spells it: UTF-16, whatever the code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/main/startup.hpp"

namespace lv::app {
namespace {

TEST(SetupApp, StartLineNamesTheCoreFolderInUnicodeAndReplacesALoneSurrogate) {
    struct Case {
        std::wstring core_dir;
        std::string named;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Lumenvault VPN\\core", "C:\\Program Files\\Lumenvault VPN\\core"},
        {L"C:\\Users\\Иван\\Программы\\core", "C:\\Users\\Иван\\Программы\\core"},
        // A name Windows allows but that has no text form: one replacement character, and no throw.
        {std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b\\core", "C:\\a\xEF\xBF\xBD" "b\\core"},
    };
    for (const auto& c : cases) {
        std::string line;
        EXPECT_NO_THROW(line = start_line(std::filesystem::path(c.core_dir))) << c.named;
        EXPECT_EQ(line, "--- запуск 1.2.1 ---\nядро ищем в " + c.named);
    }
}

}  // namespace
}  // namespace lv::app
