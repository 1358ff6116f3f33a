#pragma once
// HTTP requests over libcurl with the program's own rules.
//
// transfer(): one request and its response, nothing followed. A fresh curl handle each time, HTTP/1.1
// only, http and https only, TLS 1.2 or newer with the peer's certificate and host name checked against
// the system's roots, or only the file SSL_CERT_FILE names when that is set. curl's own proxy choice from
// the environment is off: the request goes through TransferRequest::proxy or directly. curl adds only Host
// (and Content-Length for a body): no Accept, User-Agent, Content-Type, Expect or content coding of its
// own; content codings are passed through undecoded (see net/gzip.hpp). No cookies are kept.
//
// fetch() (net/redirects.hpp): transfer() plus redirects, along a chain of exchanges.
//
// Failures are values (Failure) whose kind tells where the exchange stopped; the detail is curl's own
// text, for logs and tests only.
//
// Every exchange runs on the TransferLoop: one libcurl multi handle on a thread of its own that waits
// on all sockets at once, so a request that waits holds no thread. async_transfer() and async_fetch()
// are awaited from a coroutine and resume it on its own executor; transfer() and fetch() block the
// calling thread until the answer and exist for callers that have nothing else to do meanwhile.
// The head and chunk callbacks run on the transfer thread: they must be quick and never block.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/byte_budget.hpp"
#include "net/http_text.hpp"
#include "net/url.hpp"

namespace lv::net {

struct Limits {
    std::optional<std::chrono::milliseconds> total;    // from sending until the body has been read
    std::optional<std::chrono::milliseconds> connect;  // name look-up, TCP, proxy and TLS set-up
    std::optional<std::chrono::milliseconds> stall;    // give up when no byte moves for this long
    std::optional<std::uint64_t> max_body;  // a larger announced length fails before the body is read
    // A collected body takes its bytes (the announced length first) from here and fails as TooLarge
    // when they are not to be had; none: no shared bound.
    std::shared_ptr<ByteBudget> budget;
};

struct ResponseHead {
    int status = 0;
    Headers headers;  // in arrival order, as sent
    std::optional<std::uint64_t> content_length;  // first Content-Length, read by read_content_length
};

enum class HeadAction { Read, Skip };  // read the body, or end the exchange after the head

using HeadCallback = std::function<HeadAction(const ResponseHead&)>;
// With a chunk callback the body is handed over piece by piece, as it arrives, and not collected.
using ChunkCallback = std::function<void(std::string_view chunk, std::optional<std::uint64_t> announced)>;

struct TransferRequest {
    std::string method = "GET";  // sent as given (HEAD reads no body)
    Url url;                     // user name, password and fragment are never sent
    Headers headers;
    std::optional<std::string> body;  // sent with a Content-Length
    std::optional<Url> proxy;         // none: a direct connection
    Limits limits;
    HeadCallback on_head;    // optional
    ChunkCallback on_chunk;  // optional
    const std::atomic<bool>* cancel = nullptr;  // set to true to abort (Failure::Kind::Cancelled)
    // curl's "+host:port:address" entries: addresses given instead of a look-up, for this exchange
    // only (how a test makes one name resolve differently from one call to the next).
    std::vector<std::string> pinned_addresses;
};

struct Response {
    Url url;  // the URL that answered
    ResponseHead head;
    std::string body;        // empty when on_chunk took it or the body was skipped
    bool body_read = false;  // false when on_head answered Skip
    BudgetHold hold;         // the body's share of Limits::budget, until the response is dropped
};

struct Failure {
    enum class Kind {
        Setup,      // the client could not be set up
        Invalid,    // invalid method, header name or value, URL without host, scheme not http(s)
        Send,       // look-up, connection, proxy, TLS, time-out or close before the response head
        Body,       // the head arrived, the body could not be read to its end (time-out included)
        TooLarge,   // body longer than Limits::max_body, announced or received
        Redirects,  // fetch(): one redirect more than RedirectRules::max
        Cancelled,
    };
    Kind kind;
    std::string url;  // the request concerned (for Redirects: the target not followed), no credentials
    std::string detail;
    bool timed_out = false;
    std::optional<ResponseHead> head;  // for Body and TooLarge
};

// What the page's http command and the update facility answer for a request that could not be built
// (Failure::Kind::Setup among it). The page shows it as it is: never reword it.
inline constexpr std::string_view kBuilderError = "builder error";

using TransferResult = std::expected<Response, Failure>;

class TransferLoop {
public:
    using Done = std::function<void(TransferResult)>;

    TransferLoop();
    ~TransferLoop();  // exchanges still in flight end as Cancelled
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // The process's loop, created when first needed and kept until the process ends.
    static TransferLoop& shared();

    // Starts one exchange; done runs exactly once, on the transfer thread (on the caller's when the
    // loop has stopped, or has no thread to be had: a Setup failure then).
    void start(TransferRequest request, Done done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

asio::awaitable<TransferResult> async_transfer(TransferRequest request,
                                               TransferLoop& loop = TransferLoop::shared());

std::expected<Response, Failure> transfer(const TransferRequest& request);

}  // namespace lv::net
