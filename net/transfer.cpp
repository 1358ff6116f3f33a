#include "net/transfer.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "net/socket_options.hpp"

namespace lv::net {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using Clock = std::chrono::steady_clock;

struct Exchange {
    const TransferRequest* request = nullptr;
    ResponseHead head;
    bool in_head = false;
    bool head_done = false;
    bool skipped = false;
    bool too_large = false;
    bool stalled = false;
    bool cancelled = false;
    std::uint64_t received = 0;
    std::string body;
    curl_off_t last_moved = -1;
    Clock::time_point last_move_time = Clock::now();
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t total = size * count;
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
    std::string_view content = trim_ows(line);
    if (content.empty()) {
        ex->in_head = false;
        if (ex->head.status >= 100 && ex->head.status < 200) return total;  // an interim answer
        ex->head_done = true;
        if (auto length = find_header(ex->head.headers, "content-length"))
            ex->head.content_length = read_content_length(*length);
        if (ex->request->on_head && ex->request->on_head(ex->head) == HeadAction::Skip) {
            ex->skipped = true;
            return 0;
        }
        const auto& max = ex->request->limits.max_body;
        if (max && ex->head.content_length && *ex->head.content_length > *max) {
            ex->too_large = true;
            return 0;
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
    ex->head.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    return total;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t total = size * count;
    ex->received += total;
    const auto& max = ex->request->limits.max_body;
    if (max && ex->received > *max) {
        ex->too_large = true;
        return 0;
    }
    if (ex->request->on_chunk) ex->request->on_chunk(std::string_view(data, total), ex->head.content_length);
    else ex->body.append(data, total);
    return total;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->request->cancel && ex->request->cancel->load()) {
        ex->cancelled = true;
        return 1;
    }
    auto now = Clock::now();
    if (dlnow + ulnow != ex->last_moved) {
        ex->last_moved = dlnow + ulnow;
        ex->last_move_time = now;
    } else if (ex->request->limits.stall && now - ex->last_move_time > *ex->request->limits.stall) {
        ex->stalled = true;
        return 1;
    }
    return 0;
}

int on_socket(void*, curl_socket_t fd, curlsocktype) {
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

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return h.value;
    return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) { return find_header(headers, name).has_value(); }

void remove_header(Headers& headers, std::string_view name) {
    std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) {
            switch (c) {
                case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
                case '.': case '^': case '_': case '`': case '|': case '~':
                    ok = true;
                    break;
                default:
                    break;
            }
        }
        if (!ok) return false;
    }
    return true;
}

bool valid_header_value(std::string_view text) {
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

std::string basic_authorization(const Url& url) {
    return "Basic " + base64(percent_decode(url.username) + ":" + percent_decode(url.password));
}

std::optional<std::uint64_t> read_content_length(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::expected<Response, Failure> transfer(const TransferRequest& request) {
    std::string where = request.url.without_credentials(true).href();
    auto fail = [&](Failure::Kind kind, std::string detail) {
        return std::unexpected(Failure{kind, where, std::move(detail), false, std::nullopt});
    };
    if (!is_token(request.method)) return fail(Failure::Kind::Invalid, "invalid method");
    if (request.url.scheme != "http" && request.url.scheme != "https")
        return fail(Failure::Kind::Invalid, "unsupported scheme");
    if (!request.url.host || request.url.host->empty()) return fail(Failure::Kind::Invalid, "no host");
    for (const auto& h : request.headers)
        if (!is_token(h.name) || !valid_header_value(h.value))
            return fail(Failure::Kind::Invalid, "invalid header");

    global_init();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return fail(Failure::Kind::Setup, "curl_easy_init failed");
    CURL* h = handle.get();

    Exchange ex;
    ex.request = &request;
    char error[CURL_ERROR_SIZE] = {};

    curl_slist* raw_list = nullptr;
    auto add = [&](const std::string& line) { raw_list = curl_slist_append(raw_list, line.c_str()); };
    for (const auto& header : request.headers) add(header_line(header));
    // Switch off what curl would add by itself.
    for (const char* own : {"Accept", "Content-Type", "Expect"})
        if (!has_header(request.headers, own)) add(std::string(own) + ":");
    std::unique_ptr<curl_slist, SlistDeleter> list(raw_list);

    std::string url_text = where;
    std::string proxy_text = request.proxy ? proxy_address(*request.proxy) : std::string();
    const char* ca_file = std::getenv("SSL_CERT_FILE");

    bool ok = true;
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error));
    set(curl_easy_setopt(h, CURLOPT_URL, url_text.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
    if (ca_file && *ca_file) {
        set(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file));
        set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
        set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file));
        set(curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
    }
    // An empty proxy text means none; an empty no-proxy list keeps curl off NO_PROXY.
    set(curl_easy_setopt(h, CURLOPT_PROXY, proxy_text.c_str()));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 15L));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L));
    set(curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex));
    if (request.limits.total) {
        long ms = static_cast<long>(request.limits.total->count());
        if (ms <= 0) {
            Failure f{Failure::Kind::Send, where, "time limit reached", true, std::nullopt};
            return std::unexpected(f);
        }
        set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms));
    }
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
    if (!ok) return fail(Failure::Kind::Setup, "curl option refused");

    CURLcode rc = curl_easy_perform(h);
    std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));

    if (ex.skipped || rc == CURLE_OK) {
        Response response;
        response.url = request.url;
        response.head = std::move(ex.head);
        response.body = std::move(ex.body);
        response.body_read = !ex.skipped;
        if (!ex.head_done) return fail(Failure::Kind::Send, "no response head");
        return response;
    }
    Failure failure{Failure::Kind::Send, where, detail, false, std::nullopt};
    if (ex.too_large) failure.kind = Failure::Kind::TooLarge;
    else if (ex.cancelled) failure.kind = Failure::Kind::Cancelled;
    else if (ex.head_done) failure.kind = Failure::Kind::Body;
    failure.timed_out = ex.stalled || rc == CURLE_OPERATION_TIMEDOUT;
    if (ex.head_done) failure.head = std::move(ex.head);
    return std::unexpected(std::move(failure));
}

std::optional<Url> redirect_target(const ResponseHead& head, const Url& current) {
    int s = head.status;
    if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
    auto location = find_header(head.headers, "location");
    if (!location) return std::nullopt;
    auto target = parse_url(*location, current);
    if (!target) return std::nullopt;
    return *target;
}

std::expected<Response, Failure> fetch(const FetchRequest& request) {
    auto start = Clock::now();
    std::string method = request.method;
    Url url = request.url;
    std::optional<std::string> body = request.body;
    Headers headers;
    if (url.has_credentials()) headers.push_back({"authorization", basic_authorization(url)});
    headers.insert(headers.end(), request.headers.begin(), request.headers.end());
    url = url.without_credentials();

    for (int redirects = 0;; ++redirects) {
        TransferRequest hop;
        hop.method = method;
        hop.url = url;
        hop.headers = headers;
        hop.body = body;
        hop.proxy = choose_proxy(request.env, url);
        hop.limits = request.limits;
        if (request.limits.total) {
            auto left = *request.limits.total -
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            hop.limits.total = std::max(left, std::chrono::milliseconds(0));
        }
        hop.cancel = request.cancel;
        hop.on_chunk = request.on_chunk;
        std::optional<Url> next;
        hop.on_head = [&](const ResponseHead& head) {
            next = redirect_target(head, url);
            if (next) return HeadAction::Skip;
            return request.on_head ? request.on_head(head) : HeadAction::Read;
        };
        auto result = transfer(hop);
        if (!result) return result;
        if (!next) return result;

        if (redirects >= request.redirects.max) {
            return std::unexpected(Failure{Failure::Kind::Redirects, next->without_credentials(true).href(),
                                           "too many redirects", false, result->head});
        }
        if (next->scheme != "http" && next->scheme != "https") {
            return std::unexpected(Failure{Failure::Kind::Invalid, next->without_credentials(true).href(),
                                           "redirect to an unsupported scheme", false, result->head});
        }
        int status = result->head.status;
        if (request.redirects.rewrite_method) {
            bool to_get = ((status == 301 || status == 302) && method == "POST") ||
                          (status == 303 && method != "HEAD");
            if (to_get) method = "GET";
            if (to_get || status == 303) {
                body.reset();
                for (const char* name : {"content-type", "content-length", "content-encoding", "transfer-encoding"})
                    remove_header(headers, name);
            }
        }
        Url target = next->without_credentials();
        if (request.redirects.drop_credentials_across_hosts &&
            (target.host != url.host || target.port_or_default() != url.port_or_default())) {
            for (const char* name : {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"})
                remove_header(headers, name);
        }
        if (request.redirects.referer) {
            remove_header(headers, "referer");
            if (!(url.scheme == "https" && target.scheme == "http"))
                headers.push_back({"referer", url.without_credentials(true).href()});
        }
        url = std::move(target);
    }
}

}  // namespace lv::net
