#pragma once
// The back end's one HTTP routine (the page's "http" command and the subscription download) and the
// http command's work.
//
// send_request is awaited from a task: while it waits for the network it holds no thread, so any
// number of calls can wait at once. Nothing is shared between calls: each has its own client.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "engine/src/sys/json.hpp"
#include "net/env_proxy.hpp"
#include "net/transfer.hpp"
#include "shell/api.hpp"
#include "src/runtime/runtime.hpp"

namespace lv::app {

// The page shows these failures unchanged: never reword them.
inline constexpr const char* kNoConnection = "нет соединения с сервером. Проверьте интернет.";
inline constexpr const char* kUnknownMethod = "неизвестный метод запроса";

// The most a page request's body may be, as received and as decoded. A guest link may name any
// server; the largest real subscriptions (5,000 servers) are about 10 MB.
inline constexpr std::uint64_t kMaxPageBody = 64u << 20;

// The most the page's requests may hold at once, bodies and answers together (see http.cpp).
inline constexpr std::uint64_t kPageAnswerBudget = 4 * kMaxPageBody;

struct Request {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;
};

struct HttpReply {
    std::uint16_t status = 0;
    std::string body;
};

struct SendOptions {
    // From handing the request over until the body has been read, redirects included.
    std::chrono::milliseconds total_limit = std::chrono::seconds(30);
    // Where the proxy is chosen from; none: this process's environment at the time of the call.
    std::optional<net::Environment> env;
    // A longer body, announced or received or after gzip decoding, fails as kNoConnection; so does
    // an http command's answer that would be longer.
    std::uint64_t max_body = kMaxPageBody;
    // Shared by calls at once; more than it has left fails as kNoConnection. The http command's
    // default is the one budget of every page request; none elsewhere.
    std::shared_ptr<net::ByteBudget> budget;
};

// The final status and the body as text (gzip decoded, invalid UTF-8 replaced), or one of the texts
// kNoConnection, kUnknownMethod, net::kBuilderError. A body that cannot be read to its end is kNoConnection.
// A body too long for options.max_body is kNoConnection too.
asio::awaitable<std::expected<HttpReply, std::string>> send_request(Request request, SendOptions options = {});

// The command argument `request`: an object with url, method, headers?, body?, or an array of two to
// four of them in that order. The failure is the reader's message (to follow the shell's argument text).
std::expected<Request, std::string> read_request(const sys::Json& value);

// {"status": ..., "body": ...}, keys in that order.
nlohmann::ordered_json reply_json(HttpReply reply);

// The length of the http command's answer for this status and these body bytes, found without making it.
std::uint64_t answer_size(std::uint16_t status, std::string_view body);

// The command `http`: reads the argument, sends, answers the reply as compact JSON text. The failure
// is either the argument reader's message (read_failed true) or send_request's text, unchanged.
struct HttpCommandFailure {
    bool read_failed = false;
    std::string text;
};
asio::awaitable<std::expected<std::string, HttpCommandFailure>> http_command(sys::Json request,
                                                                             SendOptions options = {});

runtime::Task<void> http_task(shell::App& app, shell::Invocation call);

}  // namespace lv::app
