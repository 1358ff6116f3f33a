#pragma once
// A real HTTP or HTTPS server on 127.0.0.1 (cpp-httplib), on a free port, in its own thread:
//   lv::test::HttpServer server;                          // plain HTTP
//   lv::test::HttpServer tls(lv::test::shared_pki().good); // HTTPS with that leaf
//   server.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   server.start();                                        // after the handlers are registered
//   server.url("/x")  -> "http://127.0.0.1:PORT/x" ("https://..." for TLS); server.port()
// Stops and joins in its destructor.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/pki.hpp"

namespace lv::test {

class HttpServer {
public:
    HttpServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT  // not in the Windows build, which has no OpenSSL
    explicit HttpServer(const LeafFiles& leaf)
        : server_(std::make_unique<httplib::SSLServer>(leaf.cert.c_str(), leaf.key.c_str())), scheme_("https") {
        if (!server_->is_valid()) throw std::runtime_error("TLS server set-up failed");
    }
#endif
    ~HttpServer() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    httplib::Server& http() { return *server_; }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("bind failed");
        // The socket listens once bound: connections queue until the accept loop runs.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() before the loop runs would be lost, so wait for the loop (bounded).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    int port() const { return port_; }
    std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace lv::test
