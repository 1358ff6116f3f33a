// A second launch for the guard's tests: guard_second_launch CLASS TITLE [ARG...]. It hands its
// whole command line and working folder to the window of that class and title, as the program
// does. Exit 0: handed over; 3: no such window, so it became the first instance; 2: an error.
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/instance_guard.hpp"

namespace {

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::u16string with_zero(const wchar_t* text) {
    std::u16string out(reinterpret_cast<const char16_t*>(text));
    out.push_back(u'\0');
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    lv::shell::Handover mine;
    for (int i = 0; i < argc; ++i) mine.args.push_back(utf8(argv[i]));
    wchar_t cwd[MAX_PATH * 4];
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);
    if (n == 0 || n >= std::size(cwd)) return 2;
    mine.cwd = utf8(cwd);
    auto guard = lv::shell::InstanceGuard::acquire(lv::shell::GuardWindowNames{with_zero(argv[1]), with_zero(argv[2])}, mine, {});
    if (!guard) {
        std::fprintf(stderr, "%s\n", guard.error().c_str());
        return 2;
    }
    return *guard ? 3 : 0;
}
