#include "tests/support/tls_server.hpp"

#include <winsock2.h>
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "engine/src/sys/wide_text.hpp"
#include "engine/src/sys/windows_quote.hpp"
#include "tests/support/loopback.hpp"

namespace lv::test {
namespace {

// Both ends of a loopback connection; ours gives up receiving after ten seconds.
std::pair<Socket, Socket> connected_pair() {
    const Socket listener = listen_loopback();
    Socket ours = connect_loopback(listener.port());
    Socket theirs = listener.accept();
    if (!ours.valid() || !theirs.valid()) throw std::runtime_error("TLS server: no loopback connection");
    return {std::move(ours), std::move(theirs)};
}

}  // namespace

struct TlsServer::Running {
    Socket life;  // node's standard input: closing it ends node
};

TlsServer::TlsServer(const LeafFiles& leaf) : running_(std::make_unique<Running>()) {
    // Wine's own path mapping: a host program is started by its Windows name and reads host paths.
    // Wine gives no process handle for it, hence the connection that ends it.
    using ToUnix = char* (*)(const wchar_t*);
    using ToDos = wchar_t* (*)(const char*);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
    const auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_dos_file_name")));
    if (!to_unix || !to_dos) throw std::runtime_error("TLS server: the host's node is there only under Wine");
    auto host_path = [&](const std::filesystem::path& p) {
        char* unix_name = to_unix(p.c_str());
        if (!unix_name) throw std::runtime_error("TLS server: no host path for " + p.string());
        std::string text(unix_name);
        HeapFree(GetProcessHeap(), 0, unix_name);
        return text;
    };
    wchar_t* node = to_dos("/usr/bin/node");
    if (!node) throw std::runtime_error("TLS server: no /usr/bin/node");
    const std::vector<std::string> args = {LV_TLS_SERVER_SCRIPT, host_path(leaf.cert), host_path(leaf.key)};
    std::wstring line = sys::widen(sys::windows_command_line("node", args));

    auto [life, life_theirs] = connected_pair();
    auto [output, output_theirs] = connected_pair();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = reinterpret_cast<HANDLE>(life_theirs.native());
    si.hStdOutput = reinterpret_cast<HANDLE>(output_theirs.native());
    si.hStdError = reinterpret_cast<HANDLE>(output_theirs.native());
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(node, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    HeapFree(GetProcessHeap(), 0, node);
    if (!started) throw std::runtime_error("TLS server: node did not start");
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    running_->life = std::move(life);

    std::string said;
    char buffer[256];
    for (long n; said.find('\n') == std::string::npos && (n = output.receive(buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    if (said.find('\n') == std::string::npos || said.find_first_not_of("0123456789\r\n") != std::string::npos)
        throw std::runtime_error("TLS server: node said " + said);
    port_ = std::stoi(said);
}

TlsServer::~TlsServer() = default;

}  // namespace lv::test
