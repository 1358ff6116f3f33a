// The package download of a 100 MB package over HTTPS on 127.0.0.1, beside the curl tool fetching the
// same URL to /dev/null, with the download's heap peak over the package's size. The download includes
// its signature check, as the installation runs it: prehashed, and legacy beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/counting_allocator.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/temp_dir.hpp"
#include "updater/download.hpp"
#include "tests/support/minisign_keys.hpp"

extern char** environ;

namespace {

constexpr std::size_t kPackageSize = 100u * 1000 * 1000;

struct World {
    lv::test::TempDir dir;
    std::string package;
    lv::updater::AvailableUpdate update;
    std::string legacy_signature;  // over the raw bytes, which is checked only once they have all arrived
    lv::test::HttpServer server{lv::test::shared_pki().good};
    lv::test::ScopedEnv env;

    World() {
        package.resize(kPackageSize);
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(package.data() + i, &v, 8);
        }
        auto key = lv::updater::test::MinisignKey::make(dir / "key");
        update.signature = lv::updater::test::base64(key.sign(package, false));
        legacy_signature = lv::updater::test::base64(key.sign(package, true));
        update.facility.settings.pubkey = key.pub_text();
        // Served from the one copy, without a per-response copy that would blur the client's peak.
        server.http().Get("/package.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(package.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(package.data() + offset, std::min<std::size_t>(length, 1 << 16));
                                     });
        });
        server.start();
        update.download_url = server.url("/package.exe");
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            env.unset(name);
        env.set("SSL_CERT_FILE", lv::test::shared_pki().ca_cert.string());
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

void measure_download(benchmark::State& state, const lv::updater::AvailableUpdate& update) {
    double worst_peak = 0;
    for (auto _ : state) {
        const std::size_t base = g_live.load();
        g_peak = base;
        std::uint64_t received = 0;
        auto begun = std::chrono::steady_clock::now();
        auto package = lv::test::run_async(lv::updater::download_package(
            update, [&](std::uint64_t chunk, std::optional<std::uint64_t>) { received += chunk; }));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        if (!package || package->size() != kPackageSize || received != kPackageSize)
            state.SkipWithError(package ? "short package" : package.error().text.c_str());
        worst_peak = std::max(worst_peak, static_cast<double>(g_peak.load() - base) / kPackageSize);
    }
    state.counters["heap_peak_per_package"] = worst_peak;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void BM_DownloadPackage(benchmark::State& state) { measure_download(state, world().update); }

void BM_DownloadPackageLegacy(benchmark::State& state) {
    auto update = world().update;
    update.signature = world().legacy_signature;
    measure_download(state, update);
}

void BM_CurlToDevNull(benchmark::State& state) {
    auto& w = world();
    const std::string ca = lv::test::shared_pki().ca_cert.string();
    for (auto _ : state) {
        std::vector<const char*> args = {"curl", "-s", "-f", "-o", "/dev/null", "--cacert", ca.c_str(),
                                         w.update.download_url.c_str(), nullptr};
        auto begun = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, args[0], nullptr, nullptr, const_cast<char* const*>(args.data()), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("curl failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

BENCHMARK(BM_CurlToDevNull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DownloadPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DownloadPackageLegacy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
