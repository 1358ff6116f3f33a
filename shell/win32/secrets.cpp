#include "shell/win32/secrets.hpp"

#include <windows.h>
#include <wincred.h>

#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/src/sys/wide_text.hpp"

namespace lv::shell {
namespace {

constexpr std::size_t kMaxParts = kMaxSecretBytes / kCredentialBlobLimit;

std::unexpected<std::string> failure(std::string_view what) {
    return std::unexpected("protected storage: " + std::string(what));
}
std::unexpected<std::string> os_failure(const char* call, DWORD code) {
    return failure(std::string(call) + ": error " + std::to_string(code));
}

// A value longer than one credential: its first part is in the key's own credential, whose comment
// names the rest, "lv-parts <count> <set> <bytes>"; part i is "<identifier>#<set><i>/<key>". A new
// value's parts go under the other set before the key's credential names them, so a write cut short
// leaves the old value whole.
struct Layout {
    std::size_t count = 1;
    wchar_t set = L'a';
    std::size_t bytes = 0;
};

std::wstring layout_comment(const Layout& l) {
    return L"lv-parts " + std::to_wstring(l.count) + L" " + l.set + L" " + std::to_wstring(l.bytes);
}

std::optional<std::size_t> parse_count(std::wstring_view& text) {
    std::size_t n = 0, digits = 0;
    while (!text.empty() && text.front() >= L'0' && text.front() <= L'9' && digits < 9) {
        n = n * 10 + std::size_t(text.front() - L'0');
        text.remove_prefix(1);
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return n;
}

// Anything but our own well-formed note (a credential someone else wrote) is a value of one part.
std::optional<Layout> parse_layout(std::wstring_view text) {
    constexpr std::wstring_view kPrefix = L"lv-parts ";
    if (!text.starts_with(kPrefix)) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    auto count = parse_count(text);
    if (!count || text.size() < 3 || text[0] != L' ' || (text[1] != L'a' && text[1] != L'b') || text[2] != L' ')
        return std::nullopt;
    Layout l{*count, text[1], 0};
    text.remove_prefix(3);
    auto bytes = parse_count(text);
    if (!bytes || !text.empty()) return std::nullopt;
    l.bytes = *bytes;
    if (l.count < 2 || l.count > kMaxParts || l.bytes <= (l.count - 1) * kCredentialBlobLimit ||
        l.bytes > l.count * kCredentialBlobLimit)
        return std::nullopt;
    return l;
}

struct Stored {
    std::string blob;
    std::wstring comment;
};

std::expected<std::optional<Stored>, std::string> read_one(const std::wstring& target) {
    PCREDENTIALW cred = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NOT_FOUND) return std::nullopt;
        return os_failure("CredReadW", code);
    }
    Stored s;
    if (cred->CredentialBlobSize > 0 && cred->CredentialBlob) {
        s.blob.assign(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
        ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    }
    if (cred->Comment) s.comment = cred->Comment;
    ::CredFree(cred);
    return s;
}

std::expected<void, std::string> write_one(const std::wstring& target, std::string_view bytes,
                                           const std::wstring& comment) {
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = const_cast<wchar_t*>(target.c_str());
    // Always a comment, empty for a value of one part: Wine keeps an old comment when given none.
    c.Comment = const_cast<wchar_t*>(comment.c_str());
    c.CredentialBlobSize = static_cast<DWORD>(bytes.size());
    c.CredentialBlob = bytes.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    // This user on this machine, across sign-ins; never roaming to other machines.
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!::CredWriteW(&c, 0)) return os_failure("CredWriteW", ::GetLastError());
    return {};
}

// False when there was nothing to delete.
std::expected<bool, std::string> delete_one(const std::wstring& target) {
    if (::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_NOT_FOUND) return false;
    return os_failure("CredDeleteW", code);
}

class Names {
public:
    static std::expected<Names, std::string> of(const std::string& identifier, const std::string& key) {
        auto id = sys::widen_strict(identifier);
        auto k = sys::widen_strict(key);
        if (!id || !k) return failure("the key is not UTF-8 text");
        return Names(std::move(*id), std::move(*k));
    }
    std::wstring main() const { return identifier_ + L"/" + key_; }
    std::wstring part(wchar_t set, std::size_t i) const {
        return identifier_ + L"#" + set + std::to_wstring(i) + L"/" + key_;
    }
    // Parts are written from 1 upwards, so what a write left behind runs on from `first` without a gap.
    // Leftovers only take room: a failure to delete them is not the caller's.
    void delete_parts(wchar_t set, std::size_t first) const {
        for (std::size_t i = first; i <= kMaxParts; ++i) {
            auto deleted = delete_one(part(set, i));
            if (!deleted || !*deleted) return;
        }
    }

private:
    Names(std::wstring identifier, std::wstring key) : identifier_(std::move(identifier)), key_(std::move(key)) {}
    std::wstring identifier_, key_;
};

wchar_t other(wchar_t set) { return set == L'a' ? L'b' : L'a'; }

}  // namespace

SecretStore::SecretStore(std::string identifier) : identifier_(std::move(identifier)) {}

std::expected<std::wstring, std::string> SecretStore::target_name(const std::string& key) const {
    auto names = Names::of(identifier_, key);
    if (!names) return std::unexpected(names.error());
    return names->main();
}

std::expected<std::optional<std::string>, std::string> SecretStore::read(const std::string& key) const {
    auto names = Names::of(identifier_, key);
    if (!names) return std::unexpected(names.error());
    auto first = read_one(names->main());
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::nullopt;
    std::string value = std::move((*first)->blob);
    if (auto layout = parse_layout((*first)->comment)) {
        for (std::size_t i = 1; i < layout->count; ++i) {
            auto part = read_one(names->part(layout->set, i));
            if (!part) return std::unexpected(part.error());
            if (!*part) return failure("the stored value of `" + key + "` is incomplete");
            value += (*part)->blob;
        }
        if (value.size() != layout->bytes) return failure("the stored value of `" + key + "` is incomplete");
    }
    // The page gets JSON text: bytes that are no UTF-8 (written by another program) cannot be one.
    if (!sys::widen_strict(value)) return failure("the stored value of `" + key + "` is not UTF-8 text");
    return value;
}

std::expected<void, std::string> SecretStore::write(const std::string& key, const std::string& value) {
    if (value.size() > kMaxSecretBytes)
        return failure("the value is too long: " + std::to_string(value.size()) + " bytes, at most " +
                       std::to_string(kMaxSecretBytes));
    auto names = Names::of(identifier_, key);
    if (!names) return std::unexpected(names.error());
    auto old = read_one(names->main());
    if (!old) return std::unexpected(old.error());
    const auto old_layout = *old ? parse_layout((*old)->comment) : std::nullopt;

    if (value.size() <= kCredentialBlobLimit) {
        if (auto ok = write_one(names->main(), value, {}); !ok) return ok;
        names->delete_parts(L'a', 1);
        names->delete_parts(L'b', 1);
        return {};
    }
    Layout l;
    l.count = (value.size() + kCredentialBlobLimit - 1) / kCredentialBlobLimit;
    l.set = old_layout ? other(old_layout->set) : L'a';
    l.bytes = value.size();
    const std::string_view bytes(value);
    for (std::size_t i = 1; i < l.count; ++i) {
        if (auto ok = write_one(names->part(l.set, i), bytes.substr(i * kCredentialBlobLimit, kCredentialBlobLimit), {});
            !ok) {
            names->delete_parts(l.set, 1);
            return ok;
        }
    }
    if (auto ok = write_one(names->main(), bytes.substr(0, kCredentialBlobLimit), layout_comment(l)); !ok) {
        names->delete_parts(l.set, 1);
        return ok;
    }
    names->delete_parts(l.set, l.count);
    names->delete_parts(other(l.set), 1);
    return {};
}

std::expected<void, std::string> SecretStore::erase(const std::string& key) {
    auto names = Names::of(identifier_, key);
    if (!names) return std::unexpected(names.error());
    // The key's own credential first: a removal cut short leaves only parts that nothing names.
    if (auto deleted = delete_one(names->main()); !deleted) return std::unexpected(deleted.error());
    names->delete_parts(L'a', 1);
    names->delete_parts(L'b', 1);
    return {};
}

void SecretStore::get(const std::string& key, std::shared_ptr<Reply> reply) {
    auto value = read(key);
    if (!value) return reply->reject(value.error());
    reply->resolve(*value ? nlohmann::json(**value).dump() : "null");
}

void SecretStore::set(const std::string& key, const std::string& value, std::shared_ptr<Reply> reply) {
    if (auto ok = write(key, value); !ok) return reply->reject(ok.error());
    reply->resolve("null");
}

void SecretStore::remove(const std::string& key, std::shared_ptr<Reply> reply) {
    if (auto ok = erase(key); !ok) return reply->reject(ok.error());
    reply->resolve("null");
}

}  // namespace lv::shell
