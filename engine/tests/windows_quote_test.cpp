#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/sys/windows_quote.hpp"

namespace lv::sys {

namespace {

// How the child's C runtime splits the arguments after the program name (CommandLineToArgvW rules).
std::vector<std::string> split_windows_args(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg.push_back('"');
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace

TEST(WindowsQuote, QuotesOnlyWhatNeedsIt) {
    struct Case { std::string arg, quoted; };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"new\nline", "\"new\nline\""},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"\"", R"("\"")"},
        {R"(C:\Program Files\app\)", R"("C:\Program Files\app\\")"},  // a trailing backslash run is doubled
        {R"(C:\dir\file)", R"(C:\dir\file)"},                        // no quoting: backslashes stay as they are
        {R"(a\"b)", R"("a\\\"b")"},                                  // backslashes before a quote are doubled
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(end\\)", R"(end\\)"},
        {R"(sp ace\\)", R"("sp ace\\\\")"},
        {"/d", "/d"},
        {"name=LumenvaultTun", "name=LumenvaultTun"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_windows_arg(c.arg), c.quoted) << c.arg;
        EXPECT_EQ(split_windows_args(quote_windows_arg(c.arg)), std::vector<std::string>{c.arg}) << c.arg;
    }
}

TEST(WindowsQuote, WholeCommandLineSplitsBackIntoTheArguments) {
    const std::vector<std::string> args = {
        "-NoProfile", "-NonInteractive", "-Command",
        "Get-Process 'xray' -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq "
        "'C:\\Users\\O''Brien\\App\\core\\xray.exe' } | Stop-Process -Force",
        "", "trailing\\", "\"quoted\\\"\"", " lead", "\\\\server\\share\\",
    };
    const std::string line = windows_command_line(
        "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", args);
    EXPECT_TRUE(line.starts_with("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -NoProfile "));
    const auto rest = line.substr(line.find(' ') + 1);
    EXPECT_EQ(split_windows_args(rest), args);
}

TEST(WindowsQuote, ProgramWithSpacesIsQuotedWithoutEscapes) {
    EXPECT_EQ(windows_command_line("C:\\Program Files\\Lumenvault VPN\\core\\xray.exe",
                                   std::vector<std::string>{"run", "-c", "C:\\Users\\A B\\xray-config.json"}),
              "\"C:\\Program Files\\Lumenvault VPN\\core\\xray.exe\" run -c \"C:\\Users\\A B\\xray-config.json\"");
    EXPECT_EQ(windows_command_line("reg", std::vector<std::string>{}), "reg");
}

}  // namespace lv::sys
