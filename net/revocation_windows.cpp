// dwUrlRetrievalTimeout is among the chain parameters only with this, before wincrypt.h.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "net/revocation.hpp"

#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include <memory>
#include <string_view>

#include "engine/src/sys/base64.hpp"
#include "engine/src/sys/lines.hpp"

namespace lv::net::detail {
namespace {

constexpr DWORD kFetchBudgetMs = 10'000;  // for all the lists and answers the check fetches

struct CertFree {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
struct ChainFree {
    void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};
struct StoreClose {
    void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

// The certificates of a PEM file. A list is read only when its signer is in the chain, and roots
// that only a file names are in no store of the system.
void add_pem_certificates(HCERTSTORE store, const std::string& file) {
    // A file that cannot be read adds nothing (and never throws on the transfer thread).
    const std::string text = sys::read_utf8_file(file);
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    for (auto at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        at += begin.size();
        const auto stop = text.find(end, at);
        if (stop == std::string::npos) return;
        if (auto der = sys::base64_decode_lenient(std::string_view(text).substr(at, stop - at)))
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der->data()),
                                             static_cast<DWORD>(der->size()), CERT_STORE_ADD_ALWAYS, nullptr);
        at = stop;
    }
}

}  // namespace

bool server_certificate_revoked(CURL* handle, const std::string& roots_file) {
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_SCHANNEL || !info->internals)
        return false;
    // The server's connection, also through an HTTPS proxy: curl names the innermost TLS layer first.
    auto* context = static_cast<CtxtHandle*>(info->internals);
    PCCERT_CONTEXT raw_cert = nullptr;
    if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw_cert) != SEC_E_OK || !raw_cert)
        return false;
    const std::unique_ptr<const CERT_CONTEXT, CertFree> cert(raw_cert);

    // What the server sent, and the roots file's certificates.
    const Store extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    const Store roots(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!extra || !roots) return false;
    CertAddStoreToCollection(extra.get(), cert->hCertStore, 0, 0);
    if (!roots_file.empty()) {
        add_pem_certificates(roots.get(), roots_file);
        CertAddStoreToCollection(extra.get(), roots.get(), 0, 0);
    }

    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.dwUrlRetrievalTimeout = kFetchBudgetMs;
    // Blocks the transfer thread for at most the budget, as curl's own unbounded check did before.
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, extra.get(), &para,
                                 CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                                 nullptr, &raw_chain) ||
        !raw_chain)
        return false;
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(raw_chain);
    // The end element's own status: the chain's summary may not carry it (Wine). Unknown, offline
    // and an untrusted root pass: the chain and the name are curl's to check, and it has.
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
    return (chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED) != 0;
}

}  // namespace lv::net::detail
