// The URL parser's states for file: hosts, paths, queries and fragments (the others: url_parser.cpp).
#include "net/url_parser.hpp"

#include "net/url_path.hpp"

namespace lv::net::detail {

ParseStep UrlParser::file_state(int c) {
    url.scheme = "file";
    url.host = std::string();
    url.host_kind = HostKind::Empty;
    if (c == '/' || c == '\\') {
        state = State::FileSlash;
    } else if (base && base->scheme == "file") {
        url.host = base->host;
        url.host_kind = base->host_kind;
        url.path = base->path;
        url.query = base->query;
        if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(from(p))) shorten_path(url);
            else url.path.clear();
            reprocess_in(State::Path);
        }
    } else {
        reprocess_in(State::Path);
    }
    return {};
}

ParseStep UrlParser::file_slash_state(int c) {
    if (c == '/' || c == '\\') {
        state = State::FileHost;
    } else {
        if (base && base->scheme == "file") {
            url.host = base->host;
            url.host_kind = base->host_kind;
            if (!starts_with_windows_drive_letter(from(p)) && !base->path.empty() &&
                normalized_windows_drive_letter(base->path[0]))
                url.path.push_back(base->path[0]);
        }
        reprocess_in(State::Path);
    }
    return {};
}

ParseStep UrlParser::file_host_state(int c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p;
        if (windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer is the path's first segment
        } else if (buffer.empty()) {
            url.host = std::string();
            url.host_kind = HostKind::Empty;
            state = State::PathStart;
        } else {
            if (auto read = host_from_buffer(true); !read) return read;
            if (url.host == "localhost") {
                url.host = std::string();
                url.host_kind = HostKind::Empty;
            }
            state = State::PathStart;
        }
    } else {
        buffer += static_cast<char>(c);
    }
    return {};
}

ParseStep UrlParser::path_start_state(int c) {
    if (url.special()) {
        state = State::Path;
        if (c != '/' && c != '\\') --p;
    } else if (c == '?') {
        begin_query();
    } else if (c == '#') {
        begin_fragment();
    } else if (c != kEof) {
        state = State::Path;
        if (c != '/') --p;
    }
    return {};
}

ParseStep UrlParser::path_state(int c) {
    if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
        bool slash = c == '/' || (url.special() && c == '\\');
        if (double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
        } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
        } else if (!single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer))
                buffer[1] = ':';
            url.path.push_back(buffer);
        }
        buffer.clear();
        if (c == '?') {
            begin_query();
        }
        if (c == '#') {
            begin_fragment();
        }
    } else {
        append_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
    }
    return {};
}

ParseStep UrlParser::opaque_path_state(int c) {
    if (c == '?') {
        begin_query();
    } else if (c == '#') {
        begin_fragment();
    } else if (c == ' ') {
        auto rest = remaining(p);
        if (!rest.empty() && (rest.front() == '?' || rest.front() == '#')) url.path[0] += "%20";
        else url.path[0] += ' ';
    } else if (c != kEof) {
        append_encoded(url.path[0], static_cast<unsigned char>(c), in_c0_set);
    }
    return {};
}

ParseStep UrlParser::query_state(int c) {
    if (c == '#' || c == kEof) {
        if (url.special()) *url.query += encode_all(buffer, in_special_query_set);
        else *url.query += encode_all(buffer, in_query_set);
        buffer.clear();
        if (c == '#') {
            begin_fragment();
        }
    } else {
        buffer += static_cast<char>(c);
    }
    return {};
}

ParseStep UrlParser::fragment_state(int c) {
    if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
    return {};
}

}  // namespace lv::net::detail
