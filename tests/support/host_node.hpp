#pragma once
// The Windows build's tests under Wine run node scripts on the host (there is no TLS server or openssl
// of their own there):
//   lv::test::HostNode node(LV_SCRIPT, {lv::test::host_path(file), "text"});
//   node.first_line();   // what the script printed first (its ports), without the line end
// The script ends when this is destroyed (its standard input closes): Wine gives no process handle
// for a host program.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/loopback.hpp"

namespace lv::test {

// The host's name of a file Windows sees, and the reverse (Wine's own path mapping).
std::string host_path(const std::filesystem::path& path);
std::filesystem::path windows_path(const std::string& host);

class HostNode {
public:
    // Throws std::runtime_error when node cannot be started or prints no line.
    HostNode(const std::string& script, const std::vector<std::string>& args);
    const std::string& first_line() const { return first_line_; }

private:
    Socket life_;  // node's standard input
    std::string first_line_;
};

}  // namespace lv::test
