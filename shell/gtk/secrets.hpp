#pragma once
// The current user's protected storage (the Secret Service), behind the page's `shell.secrets`.
#include <memory>
#include <string>

#include "shell/api.hpp"
#include "shell/secret_storage.hpp"

namespace lv::shell {

class SecretStore : public SecretStorage {
public:
    explicit SecretStore(std::string identifier);
    ~SecretStore() override;
    // Each answers through the reply: get with the text or null, set and remove with null; a failure
    // of the storage with its own text. They run on the main thread and do not block it.
    void get(const std::string& key, std::shared_ptr<Reply> reply) override;
    void set(const std::string& key, const std::string& value, std::shared_ptr<Reply> reply) override;
    void remove(const std::string& key, std::shared_ptr<Reply> reply) override;

private:
    struct Schema;
    std::unique_ptr<Schema> schema_;
};

}  // namespace lv::shell
