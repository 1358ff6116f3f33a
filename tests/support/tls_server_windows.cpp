/*
 * Runs the host's node TLS script with the leaf's files given as host paths, and takes the port
 * from the first line node prints.
 */
#include "tests/support/tls_server.hpp"

#include <stdexcept>

#include "tests/support/host_node.hpp"

namespace lv::test {

struct TlsServer::Running {
    HostNode node;
};

TlsServer::TlsServer(const LeafFiles& leaf)
    : running_(std::make_unique<Running>(HostNode(LV_TLS_SERVER_SCRIPT, {host_path(leaf.cert), host_path(leaf.key)}))) {
    const std::string& said = running_->node.first_line();
    // Anything but a non-empty run of digits is node's error text, and it is thrown with that
    // text.
    if (said.empty() || said.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("TLS server: node said " + said);
    port_ = std::stoi(said);
}

TlsServer::~TlsServer() = default;

}  // namespace lv::test
