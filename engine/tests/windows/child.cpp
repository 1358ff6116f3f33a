// A Windows child for the process-runner tests: what it was given, and what it can see of itself.
//   child args            each argument as the C runtime split it, UTF-8, each followed by a NUL byte
//   child flood N         N bytes to standard output and N to standard error, in turns of 4 KiB
//   child exit CODE       ends with that exit code (a 32-bit unsigned number)
//   child console         "window" when it has a console window, else "none"
//   child stdin           how many bytes standard input held before its end
//   child handle VALUE    "open" when the handle value is valid in this process, else "closed"
//   child env NAME        the variable's value, UTF-8; exit 3 when it is unset
//   child cwd             the working folder, UTF-8
//   child wait            runs until it is killed
//   child leave LIFETIME  starts "child wait" through the program's own runner, as a child that ends with
//                         its starter ("ends-with-program"), is owned by the engine as the core is
//                         ("owned-by-engine") or runs on ("runs-on"), prints its process id and ends
//                         at once, as an installed update's hand-over does (sys::end_process)
//   child leave left-by-tool  the same with what a tool that has ended left running: runs "child
//                         background" as a tool to its end and prints the process id it printed
//   child background      starts "child wait" by itself (as a tool's own child), prints its process id
//                         and ends
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "engine/src/sys/process.hpp"

namespace {

std::string utf8(const wchar_t* text, int length = -1) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();  // the terminating NUL
    return out;
}

void write_all(HANDLE h, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr)) return;
        done += wrote;
    }
}

void out(const std::string& text) { write_all(GetStdHandle(STD_OUTPUT_HANDLE), text); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        std::string text;
        for (int i = 2; i < argc; ++i) text += utf8(argv[i]) + std::string(1, '\0');
        out(text);
    } else if (mode == L"flood" && argc == 3) {
        const long total = std::wcstol(argv[2], nullptr, 10);
        const std::string chunk_out(4096, 'o'), chunk_err(4096, 'e');
        for (long done = 0; done < total; done += 4096) {
            const auto n = static_cast<std::size_t>(std::min<long>(4096, total - done));
            write_all(GetStdHandle(STD_OUTPUT_HANDLE), chunk_out.substr(0, n));
            write_all(GetStdHandle(STD_ERROR_HANDLE), chunk_err.substr(0, n));
        }
    } else if (mode == L"exit" && argc == 3) {
        return static_cast<int>(std::wcstoul(argv[2], nullptr, 10));
    } else if (mode == L"console") {
        out(GetConsoleWindow() ? "window" : "none");
    } else if (mode == L"stdin") {
        char buffer[4096];
        DWORD got = 0;
        unsigned long long total = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
        out(std::to_string(total));
    } else if (mode == L"handle" && argc == 3) {
        const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
        DWORD flags = 0;
        out(GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "open" : "closed");
    } else if (mode == L"env" && argc == 3) {
        const wchar_t* value = _wgetenv(argv[2]);
        if (!value) return 3;
        out(utf8(value));
    } else if (mode == L"cwd") {
        wchar_t buffer[32768];
        const DWORD n = GetCurrentDirectoryW(32768, buffer);
        out(utf8(buffer, static_cast<int>(n)));
    } else if (mode == L"wait") {
        Sleep(INFINITE);
    } else if (mode == L"leave" && argc == 3) {
        const std::wstring lifetime = argv[2];
        auto self = lv::sys::current_exe();
        if (!self) return 4;
        if (lifetime == L"left-by-tool") {
            auto tool = lv::sys::run_captured(lv::sys::path_text(*self), {"background"});
            if (!tool || tool->exit_code != 0) return 5;
            out(tool->out);
            lv::sys::end_process(0);
        }
        lv::sys::Command c = lv::sys::hidden_command(lv::sys::path_text(*self));
        c.args = {"wait"};
        // Not the starter's pipe: a reader of it would wait for the grandchild as well.
        c.stdout_stream = lv::sys::Stdio::null();
        c.stderr_stream = lv::sys::Stdio::null();
        const auto kind = lifetime == L"runs-on"           ? lv::sys::ChildLifetime::RunsOn
                          : lifetime == L"owned-by-engine" ? lv::sys::ChildLifetime::OwnedByEngine
                                                           : lv::sys::ChildLifetime::EndsWithProgram;
        auto child = lv::sys::start_child(c, kind);
        if (!child) return 5;
        out(std::to_string(child->pid()));
        lv::sys::end_process(0);
    } else if (mode == L"background") {
        wchar_t self[MAX_PATH];
        if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 4;
        std::wstring line = L"child wait";
        // No handle of ours: the runner reading this one's output must not wait for the grandchild.
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
            return 5;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        out(std::to_string(pi.dwProcessId));
    } else {
        return 2;
    }
    return 0;
}
