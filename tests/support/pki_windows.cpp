// The Windows build's test PKI: made on the build host by make-test-pki when the test kit is built
// (there is no openssl under Wine), in the build folder as Windows sees it.
#include "tests/support/pki.hpp"

namespace lv::test {

const TestPki& shared_pki() {
    static const TestPki pki = [] {
        const std::filesystem::path dir(LV_TEST_PKI_DIR);
        auto leaf = [&](const char* name) { return LeafFiles{dir / (std::string(name) + ".pem"), dir / (std::string(name) + ".key")}; };
        return TestPki{dir, dir / "test-ca.pem", leaf("good"), leaf("wrong-host"), leaf("untrusted")};
    }();
    return pki;
}

}  // namespace lv::test
