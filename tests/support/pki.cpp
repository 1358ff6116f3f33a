/*
 * Builds test certificates by running the bash script that LV_TEST_PKI_SCRIPT names on a folder.
 * It keeps one set per process in a fresh temporary folder.
 */
#include "tests/support/pki.hpp"

#include <cstdlib>
#include <stdexcept>

namespace lv::test {
namespace {

struct SharedPki {
    TestPki pki;
    SharedPki() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lv-pki-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so pattern then holds the new folder's name.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        pki = make_pki(pattern);
    }
    ~SharedPki() {
        std::error_code ec;
        // Errors are ignored, so removal at exit cannot throw.
        std::filesystem::remove_all(pki.dir, ec);
    }
};

}  // namespace

TestPki make_pki(const std::filesystem::path& dir) {
    const std::string command = std::string("bash '") + LV_TEST_PKI_SCRIPT + "' '" + dir.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
    auto leaf = [&](const std::string& name) { return LeafFiles{dir / (name + ".pem"), dir / (name + ".key")}; };
    return TestPki{dir, dir / "test-ca.pem", leaf("good"), leaf("wrong-host"), leaf("untrusted")};
}

const TestPki& shared_pki() {
    // Made on the first call and shared by every later call.
    static SharedPki shared;
    return shared.pki;
}

}  // namespace lv::test
