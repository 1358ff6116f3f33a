// Windows child processes: CreateProcessW with CREATE_NO_WINDOW; only the three standard handles
// are inherited (a handle list), so no other handle of ours leaks into the child.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <map>

#include "engine/src/sys/process.hpp"
#include "engine/src/sys/text.hpp"
#include "engine/src/sys/wide_text.hpp"
#include "engine/src/sys/windows_quote.hpp"

namespace lv::sys {
namespace {

std::string os_error(DWORD code) { return windows_error_text(code); }

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool is_lone_surrogate_free(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

HANDLE open_null(bool input) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

// The environment block: ours with the extra variables set (names compared without case).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    struct NoCase {
        bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
    };
    std::map<std::wstring, std::wstring, NoCase> vars;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            std::wstring entry(p);
            const auto eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
            vars[entry.substr(0, eq)] = eq == std::wstring::npos ? L"" : entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : extra) vars[widen(name)] = widen(value);
    std::wstring out;
    for (const auto& [name, value] : vars) {
        out += name;
        out += L'=';
        out += value;
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

// One job for the children that end with the program: the system ends its processes once the last
// handle to it is closed, which happens when this process ends, however it ends. Its handle is not
// inherited (else a child would keep the job open). Made on first use and never closed.
HANDLE children_job() {
    static const HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (!h) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(h);
            return HANDLE(nullptr);
        }
        return h;
    }();
    return job;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return narrow_lossy(path.native()); }
std::string path_arg(const std::filesystem::path& path) { return path_text(path); }
bool path_is_unicode(const std::filesystem::path& path) { return is_lone_surrogate_free(path.native()); }

void FileHandle::close() {
    if (native_ != kInvalid) {
        CloseHandle(as_handle(native_));
        native_ = kInvalid;
    }
}

void end_process(int code) {
    // Not ExitProcess: that runs every library's detach under the loader's lock, which a thread
    // cut off in its middle may hold for good.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::ExitProcess(static_cast<UINT>(code));  // only if the system refused the end itself
}

std::expected<std::filesystem::path, std::string> current_exe() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(os_error(GetLastError()));
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path find_program(std::string_view program) {
    if (program.find_first_of("\\/") != std::string_view::npos) return std::filesystem::path(widen(program));
    // The system folder's own tool: a planted reg.exe beside the program must never run elevated.
    wchar_t system_dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    std::filesystem::path dir = n > 0 && n < MAX_PATH ? std::filesystem::path(system_dir)
                                                      : std::filesystem::path(L"C:\\Windows\\System32");
    std::filesystem::path name(widen(program));
    if (!name.has_extension()) name += L".exe";
    if (_wcsicmp(name.c_str(), L"powershell.exe") == 0) return dir / L"WindowsPowerShell" / L"v1.0" / name;
    return dir / name;
}

Stdio log_stdio(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Stdio::null();
    return Stdio::to_file(FileHandle(reinterpret_cast<std::intptr_t>(h)));
}

namespace {
std::atomic<bool> g_children_ended{false};
}  // namespace

void end_children() {
    g_children_ended.store(true);
    if (HANDLE job = children_job()) TerminateJobObject(job, 1);
}

std::expected<ChildProcess, std::string> start_child(const Command& command, ChildLifetime lifetime) {
    if (lifetime == ChildLifetime::EndsWithProgram && g_children_ended.load())
        return std::unexpected(std::string("the program is ending"));
    const std::filesystem::path program = find_program(command.program);
    std::wstring line = widen(windows_command_line(path_text(program), command.args));

    // The child's three handles, made inheritable; pipes keep our ends uninheritable.
    FileHandle owned[3];   // handles opened here for the child, closed once it has them
    FileHandle parent[3];  // our ends of pipes
    HANDLE child_handles[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                               GetStdHandle(STD_ERROR_HANDLE)};
    const Stdio* streams[3] = {&command.stdin_stream, &command.stdout_stream, &command.stderr_stream};
    for (int i = 0; i < 3; ++i) {
        const Stdio& s = *streams[i];
        const bool input = i == 0;
        if (s.kind == Stdio::Kind::Null || (s.kind == Stdio::Kind::File && (!s.file || !s.file->valid()))) {
            HANDLE h = open_null(input);
            if (h == INVALID_HANDLE_VALUE) return std::unexpected(os_error(GetLastError()));
            owned[i] = FileHandle(reinterpret_cast<std::intptr_t>(h));
            child_handles[i] = h;
        } else if (s.kind == Stdio::Kind::Pipe) {
            SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
            HANDLE read_end = nullptr, write_end = nullptr;
            if (!CreatePipe(&read_end, &write_end, &sa, 0)) return std::unexpected(os_error(GetLastError()));
            HANDLE ours = input ? write_end : read_end;
            HANDLE theirs = input ? read_end : write_end;
            SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
            parent[i] = FileHandle(reinterpret_cast<std::intptr_t>(ours));
            owned[i] = FileHandle(reinterpret_cast<std::intptr_t>(theirs));
            child_handles[i] = theirs;
        } else if (s.kind == Stdio::Kind::File) {
            HANDLE dup = nullptr;
            if (!DuplicateHandle(GetCurrentProcess(), as_handle(s.file->native()), GetCurrentProcess(), &dup, 0, TRUE,
                                 DUPLICATE_SAME_ACCESS))
                return std::unexpected(os_error(GetLastError()));
            owned[i] = FileHandle(reinterpret_cast<std::intptr_t>(dup));
            child_handles[i] = dup;
        }
    }

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::unexpected(os_error(GetLastError()));
    HANDLE inherit[3];
    DWORD count = 0;
    for (HANDLE h : child_handles) {
        bool seen = false;
        for (DWORD k = 0; k < count; ++k) seen = seen || inherit[k] == h;
        if (h && h != INVALID_HANDLE_VALUE && !seen) inherit[count++] = h;
    }
    if (count)
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, count * sizeof(HANDLE),
                                  nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_handles[0];
    si.StartupInfo.hStdOutput = child_handles[1];
    si.StartupInfo.hStdError = child_handles[2];
    si.lpAttributeList = attributes;

    std::wstring env = environment_block(command.env);
    std::wstring cwd = command.working_dir ? command.working_dir->wstring() : std::wstring();
    // A child that ends with the program joins the job before it runs a single instruction, so
    // nothing it starts can escape the job either.
    HANDLE job = lifetime == ChildLifetime::EndsWithProgram ? children_job() : nullptr;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, count ? TRUE : FALSE,
                                   command.creation_flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                                       (job ? CREATE_SUSPENDED : 0),
                                   env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!ok) return std::unexpected(os_error(error));
    if (job) {
        // Where the system refuses (a job of ours that cannot nest), the child still does its work.
        AssignProcessToJobObject(job, pi.hProcess);
        ResumeThread(pi.hThread);
    }

    ChildProcess child;
    child.pid_ = pi.dwProcessId;
    child.process_handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
    child.thread_handle_ = reinterpret_cast<std::intptr_t>(pi.hThread);
    child.stdout_pipe_ = std::move(parent[1]);
    child.stderr_pipe_ = std::move(parent[2]);
    return child;
}

void ChildProcess::release() {
    stdout_pipe_.close();
    stderr_pipe_.close();
    if (process_handle_ != -1) CloseHandle(as_handle(std::exchange(process_handle_, -1)));
    if (thread_handle_ != -1) CloseHandle(as_handle(std::exchange(thread_handle_, -1)));
    pid_ = 0;
    exit_code_.reset();
}

// Windows keeps no ended process around for its parent: releasing the record's handles is enough.
void reap_when_ended(ChildProcess) {}

std::expected<void, std::string> ChildProcess::kill() {
    if (process_handle_ == -1) return std::unexpected(std::string("no process"));
    if (exit_code_) return {};
    if (!TerminateProcess(as_handle(process_handle_), 1)) return std::unexpected(os_error(GetLastError()));
    return {};
}

std::expected<std::uint32_t, std::string> ChildProcess::wait() {
    if (exit_code_) return *exit_code_;
    if (process_handle_ == -1) return std::unexpected(std::string("no process"));
    if (WaitForSingleObject(as_handle(process_handle_), INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(os_error(GetLastError()));
    DWORD code = 0;
    if (!GetExitCodeProcess(as_handle(process_handle_), &code)) return std::unexpected(os_error(GetLastError()));
    exit_code_ = code;
    return code;
}

std::expected<std::optional<std::uint32_t>, std::string> ChildProcess::try_wait() {
    if (exit_code_) return exit_code_;
    if (process_handle_ == -1) return std::unexpected(std::string("no process"));
    const DWORD r = WaitForSingleObject(as_handle(process_handle_), 0);
    if (r == WAIT_TIMEOUT) return std::optional<std::uint32_t>();
    if (r != WAIT_OBJECT_0) return std::unexpected(os_error(GetLastError()));
    DWORD code = 0;
    if (!GetExitCodeProcess(as_handle(process_handle_), &code)) return std::unexpected(os_error(GetLastError()));
    exit_code_ = code;
    return exit_code_;
}

std::expected<std::pair<std::string, std::string>, std::string> ChildProcess::read_pipes() {
    // One reader thread for standard error while this thread reads standard output: anonymous pipes
    // have no poll, and reading one to its end while the other fills would stall the child.
    std::string err;
    HANDLE err_pipe = stderr_pipe_.valid() ? as_handle(stderr_pipe_.native()) : nullptr;
    auto drain = [](HANDLE h, std::string& sink) {
        char buffer[65536];
        DWORD got = 0;
        while (h && ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
    };
    HANDLE thread = nullptr;
    struct Job { decltype(drain)* f; HANDLE h; std::string* sink; } job{&drain, err_pipe, &err};
    if (err_pipe) {
        thread = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
            auto* j = static_cast<Job*>(p);
            (*j->f)(j->h, *j->sink);
            return 0;
        }, &job, 0, nullptr);
        if (!thread) drain(err_pipe, err);
    }
    std::string out;
    drain(stdout_pipe_.valid() ? as_handle(stdout_pipe_.native()) : nullptr, out);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    stdout_pipe_.close();
    stderr_pipe_.close();
    return std::pair{std::move(out), std::move(err)};
}

}  // namespace lv::sys
