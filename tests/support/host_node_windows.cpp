/*
 * Starts a host node script from a Windows test running under Wine and reads the first line the
 * script prints. Paths cross between the two systems through functions that Wine exports from
 * kernel32. The child's standard handles are loopback connections. The kept input connection
 * decides how long the script lives, and the output connection is read only up to its first line
 * end.
 */
#include "tests/support/host_node.hpp"

#include <winsock2.h>
#include <windows.h>

#include <stdexcept>

#include "engine/src/sys/wide_text.hpp"
#include "engine/src/sys/windows_quote.hpp"

namespace lv::test {
namespace {

template <typename Function>
Function wine_function(const char* name) {
    // The names are looked up at run time, so under Windows itself the build still starts but
    // throws here.
    const auto found = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
    if (!found) throw std::runtime_error("host node: the host's node is there only under Wine");
    return found;
}

// Both ends of a loopback connection; ours gives up receiving after ten seconds.
std::pair<Socket, Socket> connected_pair() {
    // The listener closes on return, once its one connection has been accepted.
    const Socket listener = listen_loopback();
    Socket ours = connect_loopback(listener.port());
    Socket theirs = listener.accept();
    if (!ours.valid() || !theirs.valid()) throw std::runtime_error("host node: no loopback connection");
    return {std::move(ours), std::move(theirs)};
}

}  // namespace

std::string host_path(const std::filesystem::path& path) {
    char* unix_name = wine_function<char* (*)(const wchar_t*)>("wine_get_unix_file_name")(path.c_str());
    if (!unix_name) throw std::runtime_error("host node: no host path for " + path.string());
    std::string text(unix_name);
    // Wine hands back a heap string, so it is copied before being freed.
    HeapFree(GetProcessHeap(), 0, unix_name);
    return text;
}

std::filesystem::path windows_path(const std::string& host) {
    wchar_t* dos_name = wine_function<wchar_t* (*)(const char*)>("wine_get_dos_file_name")(host.c_str());
    if (!dos_name) throw std::runtime_error("host node: no Windows path for " + host);
    std::filesystem::path path(dos_name);
    HeapFree(GetProcessHeap(), 0, dos_name);
    return path;
}

HostNode::HostNode(const std::string& script, const std::vector<std::string>& args) {
    // Runs the host's own node binary through its Windows path, with a quoted command line of
    // node, then the script, then its arguments.
    const std::filesystem::path node = windows_path("/usr/bin/node");
    std::vector<std::string> all = {script};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring line = sys::widen(sys::windows_command_line("node", all));

    auto [life, life_theirs] = connected_pair();
    auto [output, output_theirs] = connected_pair();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // The far ends become the child's handles, and stderr shares stdout's connection, so an error
    // message can be the first line read.
    si.hStdInput = reinterpret_cast<HANDLE>(life_theirs.native());
    si.hStdOutput = reinterpret_cast<HANDLE>(output_theirs.native());
    si.hStdError = reinterpret_cast<HANDLE>(output_theirs.native());
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(node.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("host node: node did not start");
    // Nothing waits on the process, so its handles are closed at once and life_ alone keeps the
    // script running.
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    life_ = std::move(life);

    std::string said;
    char buffer[256];
    // Reads until a line feed comes or receive gives 0 or less (peer closed, failure or the
    // ten-second limit). Bytes after the first line are dropped.
    for (long n; said.find('\n') == std::string::npos && (n = output.receive(buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    const auto end = said.find('\n');
    if (end == std::string::npos) throw std::runtime_error("host node: " + script + " said " + said);
    first_line_ = said.substr(0, end);
    // A Windows-style line end is trimmed too, so "8443 8444\r\n" gives "8443 8444".
    if (!first_line_.empty() && first_line_.back() == '\r') first_line_.pop_back();
}

}  // namespace lv::test
