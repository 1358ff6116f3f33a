#pragma once
// A small HTTP proxy on 127.0.0.1 that records what reaches it:
//   lv::test::RecordingProxy proxy;
//   proxy.url()        -> "http://127.0.0.1:PORT" (for HTTP_PROXY / HTTPS_PROXY / ALL_PROXY)
//   proxy.entries()    -> one RawRequest per request it got: CONNECT host:port for tunnels, the
//                         absolute-form request (GET http://127.0.0.1:P/x) for plain HTTP
// It forwards only to 127.0.0.1, localhost and [::1]; any other target is answered 403.
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/raw_server.hpp"

namespace lv::test {

class RecordingProxy {
public:
    RecordingProxy();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    int port() const { return server_.port(); }
    std::vector<RawRequest> entries() const { return server_.requests(); }

private:
    RawServer server_;
};

}  // namespace lv::test
