#pragma once
// HTTPS servers on 127.0.0.1 whose leaves differ only in their revocation lists, with a CA of their
// own (revocation-world.mjs, run on the host; the Windows build's tests only):
//   lv::test::RevocationWorld world;
//   ScopedEnv env; env.set("SSL_CERT_FILE", world.ca.string());
//   world.port("listed")    // also "closed", "none": see the script
//   world.crl_port()        // the lists' server: GET /asked answers how often the list was fetched
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/host_node.hpp"

namespace lv::test {

class RevocationWorld {
public:
    RevocationWorld();
    int port(const std::string& name) const { return ports_.at(name); }
    int crl_port() const { return crl_port_; }

    std::filesystem::path ca;

private:
    HostNode node_;
    std::map<std::string, int> ports_;
    int crl_port_ = 0;
};

}  // namespace lv::test
