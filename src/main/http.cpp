#include "src/main/http.hpp"

#include <fmt/format.h>

#include "engine/src/sys/ascii.hpp"
#include "engine/src/sys/json_type.hpp"
#include "engine/src/sys/text.hpp"
#include "net/gzip.hpp"
#include "net/redirects.hpp"
#include "net/transfer.hpp"
#include "shell/api.hpp"

namespace lv::app {
namespace {

// Upper case by the full Unicode mapping, as far as it can give an HTTP token: ASCII letters, and the
// few other characters whose upper case is ASCII (ß -> SS, ı -> I, ſ -> S, the Latin ligatures).
// Anything else that is not ASCII stays as it is and so fails the token test.
std::string upper_method(std::string_view method) {
    std::string out;
    for (std::size_t i = 0; i < method.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(method[i]);
        if (c < 0x80) {
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
            continue;
        }
        std::string_view rest = method.substr(i);
        struct Special {
            std::string_view from, to;
        };
        static constexpr Special specials[] = {
            {"\xC3\x9F", "SS"},  {"\xC4\xB1", "I"},    {"\xC5\xBF", "S"},    {"\xEF\xAC\x80", "FF"},
            {"\xEF\xAC\x81", "FI"}, {"\xEF\xAC\x82", "FL"}, {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"},
            {"\xEF\xAC\x85", "ST"}, {"\xEF\xAC\x86", "ST"},
        };
        bool mapped = false;
        for (const auto& s : specials) {
            if (rest.starts_with(s.from)) {
                out += s.to;
                i += s.from.size() - 1;
                mapped = true;
                break;
            }
        }
        if (!mapped) out += static_cast<char>(c);
    }
    return out;
}

std::string wrong(const sys::Json& v, std::string_view wanted) {
    return sys::invalid_json_type(v, wanted);
}

std::expected<void, std::string> read_fields(const sys::Json* url, const sys::Json* method,
                                             const sys::Json* headers, const sys::Json* body, Request& out) {
    if (!url) return std::unexpected("missing field `url`");
    if (!url->is_string()) return std::unexpected(wrong(*url, "a string"));
    if (!method) return std::unexpected("missing field `method`");
    if (!method->is_string()) return std::unexpected(wrong(*method, "a string"));
    out.url = url->get<std::string>();
    out.method = method->get<std::string>();
    if (headers) {
        if (!headers->is_object()) return std::unexpected(wrong(*headers, "a map"));
        for (const auto& [name, value] : headers->items()) {
            if (!value.is_string()) return std::unexpected(wrong(value, "a string"));
            out.headers[name] = value.get<std::string>();
        }
    }
    if (body && !body->is_null()) {
        if (!body->is_string()) return std::unexpected(wrong(*body, "a string"));
        out.body = body->get<std::string>();
    }
    return {};
}

}  // namespace

std::expected<Request, std::string> read_request(const sys::Json& value) {
    Request request;
    if (value.is_object()) {
        auto field = [&](const char* name) -> const sys::Json* {
            auto it = value.find(name);
            return it == value.end() ? nullptr : &*it;
        };
        auto ok = read_fields(field("url"), field("method"), field("headers"), field("body"), request);
        if (!ok) return std::unexpected(ok.error());
        return request;
    }
    if (value.is_array()) {
        std::size_t n = value.size();
        if (n < 2) return std::unexpected(fmt::format("invalid length {}, expected struct Request", n));
        if (n > 4) return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", n));
        auto ok = read_fields(&value[0], &value[1], n > 2 ? &value[2] : nullptr, n > 3 ? &value[3] : nullptr,
                              request);
        if (!ok) return std::unexpected(ok.error());
        return request;
    }
    return std::unexpected(wrong(value, "struct Request"));
}

namespace {

// The request as the transfer goes out, or the failure text that ends the call before anything is sent.
std::expected<net::FetchRequest, std::string> build_fetch(const Request& request, const SendOptions& options) {
    std::string method = upper_method(request.method);
    if (!net::is_token(method)) return std::unexpected(kUnknownMethod);

    auto url = net::parse_url(request.url);
    if (!url || !url->host || url->host->empty()) return std::unexpected(kNoConnection);

    net::FetchRequest fetch;
    fetch.method = method;
    fetch.url = *url;
    fetch.body = request.body;
    fetch.env = options.env ? *options.env : net::process_environment();
    fetch.limits.total = options.total_limit;
    fetch.limits.max_body = options.max_body;
    for (const auto& [name, value] : request.headers) {
        if (!net::is_token(name) || !net::valid_header_value(value)) return std::unexpected(kNoConnection);
        // A length or coding of the page's own would let its body be read as a second request.
        if (net::is_framing_header(name)) return std::unexpected(kNoConnection);
        // Names go out in lower case, so two keys that differ only in case are two lines of one name.
        fetch.headers.push_back({sys::ascii_lower(name), value});
    }
    if (!net::has_header(fetch.headers, "accept")) fetch.headers.push_back({"accept", "*/*"});
    if (!net::has_header(fetch.headers, "accept-encoding")) fetch.headers.push_back({"accept-encoding", "gzip"});
    return fetch;
}

// The status and the body's bytes, gzip decoded but not yet text. The decoded body is counted in hold.
std::expected<HttpReply, std::string> read_reply(net::TransferResult response, std::uint64_t max_body,
                                                 net::BudgetHold& hold) {
    if (!response) {
        if (response.error().kind == net::Failure::Kind::Setup) return std::unexpected(std::string(net::kBuilderError));
        // Every other failure, also a body cut short, late or too long, reads the same to the page.
        return std::unexpected(kNoConnection);
    }
    hold = std::move(response->hold);
    std::string body = std::move(response->body);
    auto coding = net::find_header(response->head.headers, "content-encoding");
    if (coding && *coding == "gzip" && !body.empty()) {
        auto plain = net::gunzip(body, static_cast<std::size_t>(max_body));
        if (!plain || !hold.cover(hold.held() + plain->size())) return std::unexpected(kNoConnection);
        body = std::move(*plain);
    }
    return HttpReply{static_cast<std::uint16_t>(response->head.status), std::move(body)};
}

asio::awaitable<std::expected<HttpReply, std::string>> receive(const Request& request, const SendOptions& options,
                                                               net::BudgetHold& hold) {
    auto fetch = build_fetch(request, options);
    if (!fetch) co_return std::unexpected(fetch.error());
    fetch->limits.budget = options.budget;
    auto response = co_await net::async_fetch(std::move(*fetch));
    co_return read_reply(std::move(response), options.max_body, hold);
}

// The answers of every page request at once. The largest call holds 192 MiB (a 64 MiB body, then
// its answer and the text it is written from); one fits with room beside it for ordinary cabinet
// answers of a few kilobytes by the thousand, where eight large ones at once took gigabytes.
std::shared_ptr<net::ByteBudget> page_answer_budget() {
    static const auto budget = std::make_shared<net::ByteBudget>(kPageAnswerBudget);
    return budget;
}

}  // namespace

asio::awaitable<std::expected<HttpReply, std::string>> send_request(Request request, SendOptions options) {
    net::BudgetHold hold;
    auto reply = co_await receive(request, options, hold);
    // Valid text, nearly every answer, is kept as it is: no second copy of a large body.
    if (reply) sys::utf8_lossy_in_place(reply->body);
    co_return reply;
}

nlohmann::ordered_json reply_json(HttpReply reply) {
    nlohmann::ordered_json out;
    out["status"] = reply.status;
    out["body"] = std::move(reply.body);
    return out;
}

std::uint64_t answer_size(std::uint16_t status, std::string_view body) {
    // {"status":N,"body":...}
    return std::string_view(R"({"status":,"body":})").size() + std::to_string(status).size() +
           sys::lossy_json_string_size(body);
}

asio::awaitable<std::expected<std::string, HttpCommandFailure>> http_command(sys::Json request,
                                                                             SendOptions options) {
    auto parsed = read_request(request);
    if (!parsed) co_return std::unexpected(HttpCommandFailure{true, parsed.error()});
    if (!options.budget) options.budget = page_answer_budget();
    net::BudgetHold hold;
    auto reply = co_await receive(*parsed, options, hold);
    if (!reply) co_return std::unexpected(HttpCommandFailure{false, reply.error()});
    // Escapes and replaced bytes can make the answer many times the body: it is held to the same
    // bound, measured before it is made. While it is made, the text it comes from (replaced bytes
    // included) and the answer itself are held beside the body.
    const std::uint64_t size = answer_size(reply->status, reply->body);
    if (size > options.max_body || !hold.cover(hold.held() + 2 * size))
        co_return std::unexpected(HttpCommandFailure{false, kNoConnection});
    sys::utf8_lossy_in_place(reply->body);
    co_return sys::write_json(reply_json(std::move(*reply)));
}

runtime::Task<void> http_task(shell::App&, shell::Invocation call) {
    if (!call.args.is_object() || !call.args.contains("request"))
        co_return call.reply->reject(
            shell::invalid_argument_text("http", "request", "command http missing required key request"));
    auto answer = co_await http_command(std::move(call.args["request"]));
    if (!answer) {
        const auto& failure = answer.error();
        co_return call.reply->reject(failure.read_failed ? shell::invalid_argument_text("http", "request", failure.text)
                                                         : failure.text);
    }
    call.reply->resolve(std::move(*answer));
}

}  // namespace lv::app
