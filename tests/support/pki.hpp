#pragma once
// A test PKI made with the openssl command:
//   const lv::test::TestPki& pki = lv::test::shared_pki();   // made once per process, removed at exit
//   pki.ca_cert            the test CA; point SSL_CERT_FILE at it (see ScopedEnv) to trust it
//   pki.good               leaf for 127.0.0.1 and localhost, signed by the CA
//   pki.wrong_host         leaf for "wrong-host.invalid" only, signed by the CA
//   pki.untrusted          leaf for 127.0.0.1 and localhost, signed by a second CA nobody trusts
// Each leaf has .cert and .key (PEM files).
//
//   lv::test::ScopedEnv env; env.set("SSL_CERT_FILE", pki.ca_cert.string()); env.unset("HTTP_PROXY");
// sets or removes environment variables and restores them when it goes.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lv::test {

struct LeafFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
};

struct TestPki {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;
    LeafFiles good;
    LeafFiles wrong_host;
    LeafFiles untrusted;
};

// Throws std::runtime_error when openssl fails.
TestPki make_pki(const std::filesystem::path& dir);
const TestPki& shared_pki();

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace lv::test
