#pragma once
// One exchange in flight: its curl easy handle, set up from the request on the caller's thread, and
// what curl's callbacks gather on the transfer thread until the exchange ends. The transfer thread
// (transfer.cpp) owns the exchange from the moment it is handed over.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/revocation.hpp"
#include "net/transfer.hpp"

namespace lv::net::detail {

using Clock = std::chrono::steady_clock;

// Schannel's own revocation check (of the server and a TLS proxy) is off: it fetches without a time
// bound. The server's own certificate is checked instead, with one, before the request is sent
// (net/revocation.hpp). OpenSSL ignores the bit and checks no revocation either way.
constexpr long kTlsOptions = CURLSSLOPT_NO_REVOKE;

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One request in flight: what curl reads from and writes to, owned by the transfer thread.
struct Exchange {
    TransferRequest request;
    TransferLoop::Done done;
    std::string where;  // the URL without credentials, for failures
    std::unique_ptr<CURL, CurlDeleter> handle;
    std::unique_ptr<curl_slist, SlistDeleter> list;
    std::unique_ptr<curl_slist, SlistDeleter> pins;
    std::string url_text;
    std::string proxy_text;
    char error[CURL_ERROR_SIZE] = {};

    ResponseHead head;
    bool in_head = false;
    bool head_done = false;
    bool skipped = false;
    bool too_large = false;
    bool stalled = false;
    bool cancelled = false;
    std::uint64_t received = 0;
    std::string body;
    BudgetHold hold;
    curl_off_t last_moved = -1;
    Clock::time_point last_move_time = Clock::now();
    std::optional<Clock::time_point> stall_check;  // its place among the loop's stall checks
    std::size_t cancel_slot = 0;                   // its place among the cancellable exchanges
    std::optional<Failure> refused;                // set up failed: answered without sending
    bool revoked = false;                          // the server's certificate was refused as revoked
    std::string roots_file;                        // SSL_CERT_FILE when set, for the revocation check
    bool (*revocation_check)(CURL*, const std::string&) = server_certificate_revoked;  // a test may stand in

    bool cancel_asked() const { return request.cancel && request.cancel->load(); }
};

// curl's process-wide set-up, once, before the first handle of any thread.
void global_init();

Failure failure_of(const Exchange& ex, Failure::Kind kind, std::string detail);

// Checks the request and sets up its curl handle; a failure means nothing was sent.
std::optional<Failure> prepare(Exchange& ex);

// What an ended exchange answers.
TransferResult result_of(Exchange& ex, CURLcode rc);

}  // namespace lv::net::detail
