#pragma once
// The application configuration's `updater` entry: where the release manifest lives and the public
// half of the key that signs the program's packages. The secret half is never kept in the repository.
#include <string_view>

namespace lv::config {

// The placeholders stay in the text; the update facility fills them in for each request.
constexpr std::string_view kUpdaterEndpoint =
    "https://update.lumenvault.net/updates/{{target}}-{{arch}}.json";

// Base64 of the two-line minisign public-key file (untrusted comment, then the key line).
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUFDNjlBNjRDMTBEMDQzNQpSV1ExQkEzQlpKckdX"
    "anQ3MWtLVzNrYkExSmFSUEJkZUtrck02SkUrVUowNkZKNkl2czJrMFZNSgo=";

// The entry as the configuration's table of component settings holds it, as JSON text.
constexpr std::string_view kUpdaterEntryJson =
    "{\"endpoints\":[\"https://update.lumenvault.net/updates/{{target}}-{{arch}}.json\"],"
    "\"pubkey\":\"dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUFDNjlBNjRDMTBEMDQzNQpSV1ExQkEz"
    "QlpKckdXanQ3MWtLVzNrYkExSmFSUEJkZUtrck02SkUrVUowNkZKNkl2czJrMFZNSgo=\"}";

}  // namespace lv::config
