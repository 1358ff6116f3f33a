#pragma once
//   lv::test::ScopedEnv env; env.set("SSL_CERT_FILE", path); env.unset("HTTP_PROXY");
// sets or removes environment variables of this process and restores them when it goes.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace lv::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) put(name, *value);
            else remove(name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value) {
        remember(name);
        put(name, value);
    }
    void unset(const std::string& name) {
        remember(name);
        remove(name);
    }

private:
    void remember(const std::string& name) {
        if (saved_.contains(name)) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    static void put(const std::string& name, const std::string& value) {
#ifdef _WIN32
        ::_putenv_s(name.c_str(), value.c_str());
#else
        ::setenv(name.c_str(), value.c_str(), 1);
#endif
    }
    static void remove(const std::string& name) {
#ifdef _WIN32
        ::_putenv_s(name.c_str(), "");  // an empty value removes the variable there
#else
        ::unsetenv(name.c_str());
#endif
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace lv::test
