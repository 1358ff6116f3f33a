#pragma once
// A test PKI made with the openssl command (make-test-pki):
//   const lv::test::TestPki& pki = lv::test::shared_pki();   // made once per process, removed at exit
//   pki.ca_cert            the test CA; point SSL_CERT_FILE at it (see ScopedEnv) to trust it
//   pki.good               leaf for 127.0.0.1 and localhost, signed by the CA
//   pki.wrong_host         leaf for "wrong-host.invalid" only, signed by the CA
//   pki.untrusted          leaf for 127.0.0.1 and localhost, signed by a second CA nobody trusts
// Each leaf has .cert and .key (PEM files).
#include <filesystem>
#include <string>

#include "tests/support/scoped_env.hpp"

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

}  // namespace lv::test
