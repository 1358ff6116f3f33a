#include "net/revocation.hpp"

namespace lv::net::detail {

// OpenSSL builds check no revocation.
bool server_certificate_revoked(CURL*, const std::string&) { return false; }

}  // namespace lv::net::detail
