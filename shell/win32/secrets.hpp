#pragma once
// The current user's protected storage on Windows: the Credential Manager, one generic credential
// per key, named by the application identifier. Same calls and answers as the Secret Service store.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "shell/api.hpp"
#include "shell/secret_storage.hpp"

namespace lv::shell {

// One credential holds at most this many bytes; a longer value is spread over further credentials.
inline constexpr std::size_t kCredentialBlobLimit = 2560;
// A value longer than this is refused rather than spread over hundreds of credentials.
inline constexpr std::size_t kMaxSecretBytes = 256 * kCredentialBlobLimit;

class SecretStore : public SecretStorage {
public:
    explicit SecretStore(std::string identifier);

    // Each answers through the reply: get with the text or null, set and remove with null; a failure
    // of the storage with its own text. They run on the caller's thread and return when done.
    void get(const std::string& key, std::shared_ptr<Reply> reply) override;
    void set(const std::string& key, const std::string& value, std::shared_ptr<Reply> reply) override;
    void remove(const std::string& key, std::shared_ptr<Reply> reply) override;

    // The same, answered directly: nothing when the key holds no value.
    std::expected<std::optional<std::string>, std::string> read(const std::string& key) const;
    std::expected<void, std::string> write(const std::string& key, const std::string& value);
    std::expected<void, std::string> erase(const std::string& key);

    // The credential that holds the key's value (its first part), as the Credential Manager lists it.
    std::expected<std::wstring, std::string> target_name(const std::string& key) const;

private:
    std::string identifier_;
};

}  // namespace lv::shell
