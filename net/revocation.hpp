#pragma once
// Whether the server's own certificate on a handle's TLS connection is known to be revoked, asked
// once the connection is up and before the request goes out (exchange.cpp's pre-request hook).
// Windows asks the system's chain engine about the end certificate only, with at most 10 s in all
// for what it fetches; a status that cannot be had is not revoked. roots_file (SSL_CERT_FILE, or
// empty) adds the roots curl trusted, so the list's signer is found. Elsewhere the answer is no.
#include <curl/curl.h>

#include <string>

namespace lv::net::detail {

bool server_certificate_revoked(CURL* handle, const std::string& roots_file);

}  // namespace lv::net::detail
