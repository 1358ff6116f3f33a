#pragma once
// An HTTPS server on 127.0.0.1 with a leaf of the test PKI that answers "ok" to every request:
//   lv::test::TlsServer server(lv::test::shared_pki().good);
//   server.url("/") -> "https://127.0.0.1:PORT/"; server.port()
// On a POSIX host it is cpp-httplib over OpenSSL in a thread of the test; the Windows build has
// neither, and runs node's https module on the host (tls-server.mjs), which ends with the server.
#include <memory>
#include <string>

#include "tests/support/pki.hpp"

namespace lv::test {

class TlsServer {
public:
    explicit TlsServer(const LeafFiles& leaf);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    struct Running;
    std::unique_ptr<Running> running_;
    int port_ = 0;
};

}  // namespace lv::test
