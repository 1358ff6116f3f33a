#include "engine/src/sys/json.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace lv::sys {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBomFailure = "byte-order mark before JSON text";
constexpr std::string_view kNulFailure = "NUL byte in JSON text";
constexpr std::string_view kDepthFailure = kJsonTooDeep;

// The library reads a NUL byte as the end of the text, so "[...]\0junk" would pass as JSON.
// Strict JSON has no place for one: not between tokens, not raw inside a string.
std::optional<std::string> refused_bytes(std::string_view text) {
    if (text.starts_with(kBom)) return std::string(kBomFailure);
    if (text.find('\0') != std::string_view::npos) return std::string(kNulFailure);
    return std::nullopt;
}

// Counts bracket nesting outside strings; only an upper bound on what the parser would build.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// Builds each element of a top-level array as a document of its own with the library's own DOM
// builder, so an element is exactly what the whole-document parse would have put in the array.
class ElementReader {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

    explicit ElementReader(const std::function<void(Json&&)>& on_element) : on_element_(on_element) {}

    bool null() { return scalar([](Dom& d) { return d.null(); }); }
    bool boolean(bool v) { return scalar([v](Dom& d) { return d.boolean(v); }); }
    bool number_integer(Json::number_integer_t v) { return scalar([v](Dom& d) { return d.number_integer(v); }); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar([v](Dom& d) { return d.number_unsigned(v); }); }
    bool number_float(Json::number_float_t v, const std::string& s) {
        return scalar([&](Dom& d) { return d.number_float(v, s); });
    }
    bool string(std::string& v) { return scalar([&](Dom& d) { return d.string(v); }); }
    bool binary(Json::binary_t& v) { return scalar([&](Dom& d) { return d.binary(v); }); }
    bool key(std::string& k) { return dom_->key(k); }

    bool start_object(std::size_t n) { return open(false, n); }
    bool start_array(std::size_t n) { return open(true, n); }
    bool end_object() { return close(false); }
    bool end_array() { return close(true); }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        failure_ = e.what();
        return false;
    }

    const std::string& failure() const { return failure_; }
    Json take_result() { return top_array_ ? Json::array() : std::move(value_); }

private:
    // Depth at which a value is complete: inside the top-level array, or the top level itself.
    std::size_t base() const { return top_array_ ? 1 : 0; }

    Dom& dom() {
        if (!dom_) {
            value_ = Json();
            dom_.emplace(value_, /*allow_exceptions=*/false);
        }
        return *dom_;
    }

    void finish_if_complete() {
        if (depth_ != base()) return;
        dom_.reset();
        if (top_array_) on_element_(std::move(value_));
    }

    template <class Event>
    bool scalar(Event event) {
        if (!event(dom())) return false;
        finish_if_complete();
        return true;
    }

    bool open(bool array, std::size_t n) {
        if (++depth_ > kMaxJsonDepth) {
            failure_ = kDepthFailure;
            return false;
        }
        if (depth_ == 1 && array) {
            top_array_ = true;
            return true;
        }
        return array ? dom().start_array(n) : dom().start_object(n);
    }

    bool close(bool array) {
        --depth_;
        if (depth_ == 0 && top_array_) return true;
        if (!(array ? dom_->end_array() : dom_->end_object())) return false;
        finish_if_complete();
        return true;
    }

    const std::function<void(Json&&)>& on_element_;
    std::optional<Dom> dom_;
    Json value_;
    std::size_t depth_ = 0;
    bool top_array_ = false;
    std::string failure_;
};

}  // namespace

std::expected<Json, std::string> read_json_elements(std::string_view text,
                                                    const std::function<void(Json&&)>& on_element) {
    if (auto refused = refused_bytes(text)) return std::unexpected(std::move(*refused));
    ElementReader reader(on_element);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false))
            return std::unexpected(reader.failure());
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return reader.take_result();
}

std::expected<Json, std::string> parse_json(std::string_view text) {
    if (auto refused = refused_bytes(text)) return std::unexpected(std::move(*refused));
    if (nests_deeper_than(text, kMaxJsonDepth)) return std::unexpected(std::string(kDepthFailure));
    try {
        return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

bool nests_too_deeply(const Json& value) {
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [at, depth] = pending.back();
        pending.pop_back();
        if (!at->is_structured()) continue;
        if (depth + 1 > kMaxJsonDepth) return true;
        for (const auto& inner : *at) pending.emplace_back(&inner, depth + 1);
    }
    return false;
}

std::string write_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json(std::string& out, const Json& value) {
    // What Json::dump does for a compact text, with the caller's string as the output.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
}

std::string write_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lv::sys
