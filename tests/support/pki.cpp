#include "tests/support/pki.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace lv::test {
namespace {

void run(const std::string& command) {
    std::string full = command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

std::string q(const std::filesystem::path& p) {
    std::string out = "'";
    out += p.string();
    out += '\'';
    return out;
}

void make_ca(const std::filesystem::path& dir, const std::string& name) {
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj '/CN=" + name + "' -keyout " +
        q(dir / (name + ".key")) + " -out " + q(dir / (name + ".pem")) +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

LeafFiles make_leaf(const std::filesystem::path& dir, const std::string& name, const std::string& ca,
                    const std::string& san) {
    LeafFiles leaf{dir / (name + ".pem"), dir / (name + ".key")};
    auto ext = dir / (name + ".ext");
    std::ofstream(ext) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n"
                       << "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    auto csr = dir / (name + ".csr");
    run("openssl req -new -newkey rsa:2048 -nodes -subj '/CN=" + name + "' -keyout " + q(leaf.key) +
        " -out " + q(csr));
    run("openssl x509 -req -in " + q(csr) + " -CA " + q(dir / (ca + ".pem")) + " -CAkey " +
        q(dir / (ca + ".key")) + " -CAcreateserial -days 3650 -sha256 -extfile " + q(ext) + " -out " +
        q(leaf.cert));
    return leaf;
}

struct SharedPki {
    TestPki pki;
    SharedPki() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lv-pki-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        pki = make_pki(pattern);
    }
    ~SharedPki() {
        std::error_code ec;
        std::filesystem::remove_all(pki.dir, ec);
    }
};

}  // namespace

TestPki make_pki(const std::filesystem::path& dir) {
    TestPki pki;
    pki.dir = dir;
    make_ca(dir, "test-ca");
    make_ca(dir, "other-ca");
    pki.ca_cert = dir / "test-ca.pem";
    pki.good = make_leaf(dir, "good", "test-ca", "IP:127.0.0.1,DNS:localhost");
    pki.wrong_host = make_leaf(dir, "wrong-host", "test-ca", "DNS:wrong-host.invalid");
    pki.untrusted = make_leaf(dir, "untrusted", "other-ca", "IP:127.0.0.1,DNS:localhost");
    return pki;
}

const TestPki& shared_pki() {
    static SharedPki shared;
    return shared.pki;
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void ScopedEnv::remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

}  // namespace lv::test
