/*
 * Serves a test PKI leaf over HTTPS through HttpServer, which Running holds so that it lives
 * exactly as long as the TlsServer.
 */
#include "tests/support/tls_server.hpp"

#include "tests/support/http_server.hpp"

namespace lv::test {

struct TlsServer::Running {
    HttpServer server;
    explicit Running(const LeafFiles& leaf) : server(leaf) {}
};

TlsServer::TlsServer(const LeafFiles& leaf) : running_(std::make_unique<Running>(leaf)) {
    // The ".*" pattern matches every path, so each GET is answered "ok". The port is read only
    // after start.
    running_->server.http().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    running_->server.start();
    port_ = running_->server.port();
}

TlsServer::~TlsServer() = default;

}  // namespace lv::test
