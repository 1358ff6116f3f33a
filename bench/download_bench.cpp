// The package download of a 100 MB package over HTTPS on 127.0.0.1, beside its anchor, the curl tool
// fetching the same URL to /dev/null. The server is a process of its own, so neither side shares a
// processor budget with it in its own process, and the two sides alternate (program, curl, program,
// curl...), so a change in the machine's load falls on both. The download includes its signature
// check, as the installation runs it: prehashed (hashed as the bytes arrive), and legacy beside it.
// "DownloadHeapPeak" is the download's C++ heap peak over the package's size, counted apart from the
// timed runs.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/child_server.hpp"
#include "bench/counting_allocator.hpp"
#include "bench/ratio.hpp"
#include "tests/support/minisign_keys.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/temp_dir.hpp"
#include "updater/download.hpp"

namespace {

constexpr std::size_t kPackageSize = 100u * 1000 * 1000;
constexpr std::string_view kServeFlag = "--serve-package";

// The package's bytes: the same in the server and in the benchmark, which signs them.
std::string make_package() {
    std::string package(kPackageSize, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(package.data() + i, &v, 8);
    }
    return package;
}

// The server's side: serves the package from its one copy, in slices of 64 KiB.
int serve_package(const char* cert, const char* key) {
    if (!lv::bench::serve_as_child()) return 1;
    const std::string package = make_package();
    httplib::SSLServer server(cert, key);
    server.Get("/package.exe", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(package.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(package.data() + offset, std::min<std::size_t>(length, 1 << 16));
                                 });
    });
    if (!lv::bench::announce_port(server.bind_to_any_port("127.0.0.1"))) return 1;
    server.listen_after_bind();
    return 0;
}

struct World {
    lv::test::TempDir dir;
    lv::updater::AvailableUpdate update;
    std::string legacy_signature;  // over the raw bytes, which is checked only once they have all arrived
    lv::test::ScopedEnv env;
    lv::bench::ChildServer server{{std::string(kServeFlag), lv::test::shared_pki().good.cert.string(),
                                   lv::test::shared_pki().good.key.string()}};

    World() {
        {
            // Held only to sign it: the download is measured without the package already resident.
            const std::string package = make_package();
            auto key = lv::updater::test::MinisignKey::make(dir / "key");
            update.signature = lv::updater::test::base64(key.sign(package, false));
            legacy_signature = lv::updater::test::base64(key.sign(package, true));
            update.facility.settings.pubkey = key.pub_text();
        }
        update.download_url = fmt::format("https://127.0.0.1:{}/package.exe", server.port());
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            env.unset(name);
        env.set("SSL_CERT_FILE", lv::test::shared_pki().ca_cert.string());
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

lv::updater::AvailableUpdate update_with(bool legacy) {
    auto update = world().update;
    if (legacy) update.signature = world().legacy_signature;
    return update;
}

// One download with its check; its wall time in seconds, or an error text.
std::expected<double, std::string> download_once(const lv::updater::AvailableUpdate& update) {
    std::uint64_t received = 0;
    const auto begun = std::chrono::steady_clock::now();
    auto package = lv::test::run_async(lv::updater::download_package(
        update, [&](std::uint64_t chunk, std::optional<std::uint64_t>) { received += chunk; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    if (!package) return std::unexpected(package.error().text);
    if (package->size() != kPackageSize || received != kPackageSize) return std::unexpected("short package");
    return seconds;
}

// One curl run to /dev/null; its wall time in seconds, or an error text.
std::expected<double, std::string> curl_once() {
    const std::string ca = lv::test::shared_pki().ca_cert.string();
    std::vector<const char*> args = {"curl", "-s", "-f", "--noproxy", "*", "-o", "/dev/null", "--cacert", ca.c_str(),
                                     world().update.download_url.c_str(), nullptr};
    const auto begun = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, const_cast<char* const*>(args.data()), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected("curl failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

// Each iteration is one download by the program, then one by curl. The iteration's time is the
// program's; both are recorded for the ratio line (names "Download/legacy:N" and "Curl/legacy:N").
void BM_DownloadBesideCurl(benchmark::State& state) {
    const bool legacy = state.range(0) != 0;
    const auto update = update_with(legacy);
    const std::string suffix = legacy ? "/legacy:1" : "/legacy:0";
    double curl_total = 0;
    for (auto _ : state) {
        auto ours = download_once(update);
        if (!ours) {
            state.SkipWithError(ours.error().c_str());
            break;
        }
        state.SetIterationTime(*ours);
        auto curl = curl_once();
        if (!curl) {
            state.SkipWithError(curl.error().c_str());
            break;
        }
        curl_total += *curl;
        lv::bench::record_time("Download" + suffix, *ours);
        lv::bench::record_time("Curl" + suffix, *curl);
    }
    state.counters["curl_ms"] = curl_total * 1e3 / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void BM_DownloadHeapPeak(benchmark::State& state) {
    const auto update = update_with(false);
    double worst_peak = 0;
    for (auto _ : state) {
        HeapWindow window;
        auto ours = download_once(update);
        if (!ours) {
            state.SkipWithError(ours.error().c_str());
            break;
        }
        worst_peak = std::max(worst_peak, static_cast<double>(window.peak()) / kPackageSize);
    }
    state.counters["heap_peak_per_package"] = worst_peak;
}

BENCHMARK(BM_DownloadBesideCurl)->Name("DownloadBesideCurl")->ArgName("legacy")->Arg(0)->Arg(1)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DownloadHeapPeak)->Name("DownloadHeapPeak")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && argv[1] == kServeFlag) return serve_package(argv[2], argv[3]);
    return lv::bench::run_benchmarks(argc, argv,
                                     {{"Download/legacy:0", "Curl/legacy:0", "download, prehashed check / curl"},
                                      {"Download/legacy:1", "Curl/legacy:1", "download, legacy check / curl"}});
}
