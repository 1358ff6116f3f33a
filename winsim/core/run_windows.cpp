// The core launcher on Windows, for Wine only: on Windows itself the real core is shipped. Wine starts
// a host program such as v2ray with CreateProcessW but gives no process handle for it, so it can be
// neither waited for nor killed, and it keeps running when this process is killed. The launcher
// therefore starts a small supervisor on the host (Perl, which every Debian has) that runs v2ray and
// holds one end of a loopback connection as its standard input: when this process ends, however it
// ends, the connection closes and the supervisor kills v2ray; when v2ray ends, the supervisor writes
// its exit code back on that connection. v2ray's output comes over a second connection and is passed
// on to our standard output. Sockets, because Wine hands only handles with a host descriptor to a host
// program (its pipes have none).
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "winsim/core/core.hpp"
#include "winsim/state.hpp"

namespace lv::winsim {
namespace {

// Wine hands sockets over non-blocking; the supervisor's waits must block. Its standard input is the
// life line, its standard output v2ray's.
constexpr const char* kSupervisor = R"PERL(
use strict; use POSIX ();
fcntl(STDIN, POSIX::F_SETFL, fcntl(STDIN, POSIX::F_GETFL, 0) & ~POSIX::O_NONBLOCK);
my ($v2ray, $config) = @ARGV;
pipe(my $ended, my $ended_w) or die;
$SIG{CHLD} = sub { syswrite $ended_w, q(x) };
my $core = fork() // die;
if (!$core) {
    open STDIN, q(<), q(/dev/null);
    open STDERR, q(>&), \*STDOUT;
    exec {$v2ray} $v2ray, q(-config), $config;
    syswrite STDOUT, qq(Failed to start: $v2ray: $!\n);
    POSIX::_exit(127);
}
for (;;) {
    if (waitpid($core, POSIX::WNOHANG()) == $core) {
        my $code = $? & 127 ? 128 + ($? & 127) : $? >> 8;
        open my $reply, q(>&=), fileno(STDIN) or POSIX::_exit(1);
        syswrite $reply, qq($code\n);
        POSIX::_exit(0);
    }
    my $watched = q();
    vec($watched, fileno(STDIN), 1) = 1;
    vec($watched, fileno($ended), 1) = 1;
    my $ready = $watched;
    next if select($ready, undef, undef, undef) <= 0;
    sysread $ended, my $drop, 64 if vec($ready, fileno($ended), 1);
    if (vec($ready, fileno(STDIN), 1) && !sysread(STDIN, my $gone, 64)) {
        kill q(KILL), $core;
        waitpid $core, 0;
        POSIX::_exit(1);
    }
}
)PERL";

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument as the command-line parser splits it back: quoted, quotes escaped, backslashes before
// a quote doubled.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// Both ends of a loopback TCP connection.
bool connected_pair(SOCKET& ours, SOCKET& theirs) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    bool ok = listener != INVALID_SOCKET && bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) == 0;
    ours = ok ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    ok = ok && ours != INVALID_SOCKET && connect(ours, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    theirs = ok ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    if (listener != INVALID_SOCKET) closesocket(listener);
    return ok && theirs != INVALID_SOCKET;
}

int failed(const std::string& why) {
    std::printf("Failed to start: %s\n", why.c_str());
    std::fflush(stdout);
    return 127;
}

}  // namespace

void run_forever() {
    for (;;) Sleep(INFINITE);
}

int run_real(const std::filesystem::path&, const std::string& config) {
    using ToUnix = char* (*)(const wchar_t*);
    using ToDos = wchar_t* (*)(const char*);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
    const auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_dos_file_name")));
    if (!to_unix || !to_dos) return failed("the stand-in core runs only under Wine");

    const char* v2ray = std::getenv("LV_WINSIM_V2RAY");
    const std::string program = v2ray && *v2ray ? v2ray : "/usr/bin/v2ray";
    char* host_config = to_unix(std::filesystem::u8path(config).c_str());
    if (!host_config) return failed("no host path for " + config);
    std::wstring line = L"perl -e " + quoted(widen(kSupervisor)) + L" " + quoted(widen(program)) + L" " +
                        quoted(widen(host_config));
    HeapFree(GetProcessHeap(), 0, host_config);
    wchar_t* perl = to_dos("/usr/bin/perl");
    if (!perl) return failed("no /usr/bin/perl");

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return failed("WSAStartup");
    SOCKET life = INVALID_SOCKET, life_theirs = INVALID_SOCKET, output = INVALID_SOCKET, output_theirs = INVALID_SOCKET;
    if (!connected_pair(life, life_theirs) || !connected_pair(output, output_theirs)) return failed("loopback sockets");

    SetEnvironmentVariableW(L"GOTRACEBACK", L"none");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = reinterpret_cast<HANDLE>(life_theirs);
    si.hStdOutput = reinterpret_cast<HANDLE>(output_theirs);
    si.hStdError = reinterpret_cast<HANDLE>(output_theirs);
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(perl, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    const DWORD error = GetLastError();
    HeapFree(GetProcessHeap(), 0, perl);
    closesocket(life_theirs);
    closesocket(output_theirs);
    if (!started) return failed("perl: error " + std::to_string(error));
    // Wine gives no handles for a host program; close any it might give.
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);

    std::thread pass_on([output] {
        char buffer[4096];
        for (int n; (n = recv(output, buffer, sizeof buffer, 0)) > 0;) {
            std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
            std::fflush(stdout);
        }
    });
    std::string reply;
    char buffer[64];
    for (int n; reply.find('\n') == std::string::npos && (n = recv(life, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    pass_on.join();
    if (reply.find('\n') == std::string::npos) return failed("the supervisor ended without the core's exit code");
    return std::atoi(reply.c_str());
}

int run_listen(const std::vector<Inbound>& inbounds) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    std::vector<SOCKET> sockets;
    for (const auto& [address, port] : inbounds) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = inet_addr(address.c_str());
        if (s == INVALID_SOCKET || a.sin_addr.s_addr == INADDR_NONE ||
            bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0) {
            std::printf("Failed to start: listen %s:%d: error %d\n", address.c_str(), port, WSAGetLastError());
            return 1;
        }
        sockets.push_back(s);
    }
    std::printf("fake core: listening on %zu ports\n", sockets.size());
    std::fflush(stdout);
    if (sockets.empty()) run_forever();
    std::vector<WSAPOLLFD> fds;
    for (SOCKET s : sockets) fds.push_back({s, POLLRDNORM, 0});
    for (;;) {
        if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1) == SOCKET_ERROR) return 1;
        for (auto& f : fds) {
            if (f.revents & POLLRDNORM) {
                SOCKET c = accept(f.fd, nullptr, nullptr);
                if (c != INVALID_SOCKET) closesocket(c);
            }
        }
    }
}

}  // namespace lv::winsim
