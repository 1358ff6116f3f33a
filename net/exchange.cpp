#include "net/exchange.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "engine/src/sys/ascii.hpp"
#include "engine/src/sys/heap.hpp"
#include "net/socket_options.hpp"

namespace lv::net::detail {
namespace {

// A refusal reads as any other TLS failure (Kind::Send); the detail is for logs and tests.
constexpr std::string_view kRevokedDetail = "the server's certificate is revoked";

// A header line's text, or a header's value, without the line end and the blanks around it.
std::string_view header_text(std::string_view line) {
    const auto last = line.find_last_not_of(" \t\r\n");
    return sys::trim_blanks(line.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t total = size * count;
    ex->last_move_time = Clock::now();
    std::string_view line(data, total);
    if (line.starts_with("HTTP/")) {
        ex->head = ResponseHead{};
        ex->in_head = true;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            int status = 0;
            std::size_t i = space + 1;
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) status = status * 10 + (line[i] - '0');
            ex->head.status = status;
        }
        return total;
    }
    if (!ex->in_head) return total;
    std::string_view content = header_text(line);
    if (content.empty()) {
        ex->in_head = false;
        if (ex->head.status >= 100 && ex->head.status < 200) return total;  // an interim answer
        ex->head_done = true;
        if (auto length = find_header(ex->head.headers, "content-length"))
            ex->head.content_length = read_content_length(*length);
        if (ex->request.on_head && ex->request.on_head(ex->head) == HeadAction::Skip) {
            ex->skipped = true;
            return 0;
        }
        // HEAD, 204 and 304 carry no body: their Content-Length describes a body not sent.
        const bool has_body =
            ex->request.method != "HEAD" && ex->head.status != 204 && ex->head.status != 304;
        const auto& max = ex->request.limits.max_body;
        if (has_body && max && ex->head.content_length && *ex->head.content_length > *max) {
            ex->too_large = true;
            return 0;
        }
        if (has_body && ex->head.content_length && !ex->request.on_chunk && !ex->hold.cover(*ex->head.content_length)) {
            ex->too_large = true;
            return 0;
        }
        // A body collected here grows once, to the announced length, instead of doubling its way
        // there; only within the bound, so a false announcement cannot make the program hold more.
        if (has_body && max && ex->head.content_length && !ex->request.on_chunk) {
            ex->body.reserve(static_cast<std::size_t>(*ex->head.content_length));
            sys::prefer_large_pages(ex->body.data(), ex->body.capacity());
        }
        return total;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !ex->head.headers.empty()) {
        ex->head.headers.back().value += " ";
        ex->head.headers.back().value += content;
        return total;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return total;
    ex->head.headers.push_back({std::string(line.substr(0, colon)), std::string(header_text(line.substr(colon + 1)))});
    return total;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t total = size * count;
    ex->last_move_time = Clock::now();
    ex->received += total;
    const auto& max = ex->request.limits.max_body;
    if ((max && ex->received > *max) || (!ex->request.on_chunk && !ex->hold.cover(ex->received))) {
        ex->too_large = true;
        return 0;
    }
    if (ex->request.on_chunk) ex->request.on_chunk(std::string_view(data, total), ex->head.content_length);
    else ex->body.append(data, total);
    // A chunk callback may ask to stop; curl would otherwise read on until its next progress call.
    if (ex->cancel_asked()) {
        ex->cancelled = true;
        return 0;
    }
    return total;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->cancel_asked()) {
        ex->cancelled = true;
        return 1;
    }
    if (dlnow + ulnow != ex->last_moved) {
        ex->last_moved = dlnow + ulnow;
        ex->last_move_time = Clock::now();
    }
    return 0;
}

// Once the connection is up, before the request goes out. Over http there is no server certificate
// (through a TLS proxy, curl's connection at hand would be the proxy's).
int on_prereq(void* user, char*, char*, int, int) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->request.url.scheme != "https" || !ex->revocation_check(ex->handle.get(), ex->roots_file))
        return CURL_PREREQFUNC_OK;
    ex->revoked = true;
    return CURL_PREREQFUNC_ABORT;
}

int on_socket_options(void*, curl_socket_t fd, curlsocktype) {
    set_keepalive_count(static_cast<std::intptr_t>(fd), 3);
    return CURL_SOCKOPT_OK;
}

std::string header_line(const Header& h) {
    // curl drops "Name:" (or a name with only blanks after the colon) as "remove this header";
    // "Name;" sends it with an empty value, which is what a blank value reads as anyway.
    if (h.value.find_first_not_of(" \t") == std::string::npos) return h.name + ";";
    return h.name + ": " + h.value;
}

}  // namespace

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Failure failure_of(const Exchange& ex, Failure::Kind kind, std::string detail) {
    return Failure{kind, ex.where, std::move(detail), false, std::nullopt};
}

std::optional<Failure> prepare(Exchange& ex) {
    const TransferRequest& request = ex.request;
    if (!is_token(request.method)) return failure_of(ex, Failure::Kind::Invalid, "invalid method");
    if (request.url.scheme != "http" && request.url.scheme != "https")
        return failure_of(ex, Failure::Kind::Invalid, "unsupported scheme");
    if (!request.url.host || request.url.host->empty()) return failure_of(ex, Failure::Kind::Invalid, "no host");
    for (const auto& h : request.headers)
        if (!is_token(h.name) || !valid_header_value(h.value))
            return failure_of(ex, Failure::Kind::Invalid, "invalid header");
    if (request.limits.total && request.limits.total->count() <= 0) {
        Failure f = failure_of(ex, Failure::Kind::Send, "time limit reached");
        f.timed_out = true;
        return f;
    }

    global_init();
    ex.handle.reset(curl_easy_init());
    if (!ex.handle) return failure_of(ex, Failure::Kind::Setup, "curl_easy_init failed");
    CURL* h = ex.handle.get();

    curl_slist* raw_list = nullptr;
    auto add = [&](const std::string& line) { raw_list = curl_slist_append(raw_list, line.c_str()); };
    for (const auto& header : request.headers) add(header_line(header));
    // Switch off what curl would add by itself.
    for (const char* own : {"Accept", "Content-Type", "Expect"})
        if (!has_header(request.headers, own)) add(std::string(own) + ":");
    ex.list.reset(raw_list);

    ex.url_text = ex.where;
    ex.proxy_text = request.proxy ? proxy_address(*request.proxy) : std::string();
    const char* ca_file = std::getenv("SSL_CERT_FILE");

    bool ok = true;
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_PRIVATE, &ex));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex.error));
    set(curl_easy_setopt(h, CURLOPT_URL, ex.url_text.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, kTlsOptions));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS, kTlsOptions));
    if (ca_file && *ca_file) {
        ex.roots_file = ca_file;
        // A TLS back end without CA folders (Schannel) refuses them as not built in: none to switch off.
        auto no_folder = [&](CURLcode rc) { set(rc == CURLE_NOT_BUILT_IN ? CURLE_OK : rc); };
        set(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file));
        no_folder(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
        set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file));
        no_folder(curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
    }
    // An empty proxy text means none; an empty no-proxy list keeps curl off NO_PROXY.
    set(curl_easy_setopt(h, CURLOPT_PROXY, ex.proxy_text.c_str()));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    // The multi handle would keep connections for later exchanges: none may outlive its own.
    set(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L));
    set(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
    // The multi handle's name cache is shared too: an address looked up for one call is not another's.
    set(curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L));
    if (!request.pinned_addresses.empty()) {
        curl_slist* raw_pins = nullptr;
        for (const auto& pin : request.pinned_addresses) raw_pins = curl_slist_append(raw_pins, pin.c_str());
        ex.pins.reset(raw_pins);
        set(curl_easy_setopt(h, CURLOPT_RESOLVE, ex.pins.get()));
    }
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 15L));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L));
    set(curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket_options));
    set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq));
    set(curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, ex.list.get()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex));
    if (request.limits.total) set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total->count())));
    if (request.limits.connect)
        set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(request.limits.connect->count()))));

    if (request.method == "HEAD") {
        set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
    } else if (request.method == "GET" && !request.body) {
        set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    } else {
        set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    if (request.body && request.method != "HEAD") {
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
        set(curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body->c_str()));
        // COPYPOSTFIELDS makes the request a POST; the method set above still names it on the wire.
        if (request.method != "POST") set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    if (!ok) return failure_of(ex, Failure::Kind::Setup, "curl option refused");
    return std::nullopt;
}

TransferResult result_of(Exchange& ex, CURLcode rc) {
    std::string detail = ex.revoked ? std::string(kRevokedDetail)
                         : ex.error[0] ? std::string(ex.error) : std::string(curl_easy_strerror(rc));
    if (ex.skipped || rc == CURLE_OK) {
        if (!ex.head_done) return std::unexpected(failure_of(ex, Failure::Kind::Send, "no response head"));
        Response response;
        response.url = ex.request.url;
        response.head = std::move(ex.head);
        response.body = std::move(ex.body);
        response.body_read = !ex.skipped;
        response.hold = std::move(ex.hold);
        return response;
    }
    Failure failure = failure_of(ex, Failure::Kind::Send, detail);
    if (ex.too_large) failure.kind = Failure::Kind::TooLarge;
    else if (ex.cancelled) failure.kind = Failure::Kind::Cancelled;
    else if (ex.head_done) failure.kind = Failure::Kind::Body;
    failure.timed_out = ex.stalled || rc == CURLE_OPERATION_TIMEDOUT;
    if (ex.head_done) failure.head = std::move(ex.head);
    return std::unexpected(std::move(failure));
}

}  // namespace lv::net::detail
