#pragma once
#include <memory>
#include <string>

#include "shell/api.hpp"

namespace lv::shell {

// The current user's protected storage, as each front end has it. Each call answers through the
// reply: get with the text or null, set and remove with null; a failure of the storage with its own text.
class SecretStorage {
public:
    virtual ~SecretStorage() = default;
    virtual void get(const std::string& key, std::shared_ptr<Reply> reply) = 0;
    virtual void set(const std::string& key, const std::string& value, std::shared_ptr<Reply> reply) = 0;
    virtual void remove(const std::string& key, std::shared_ptr<Reply> reply) = 0;
};

}  // namespace lv::shell
