// The prehashed signature check of a 100 MB package, beside its anchor, the minisign tool verifying the
// same file, and the peak memory each needs.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ratio.hpp"
#include "updater/minisign.hpp"
#include "tests/support/files.hpp"

// The environment handed to every minisign run, so the tool is found on the same PATH as this
// program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// 100,000,000 bytes, about 95.37 MiB, the figure the package_MiB counter reports.
constexpr std::size_t kPackageSize = 100u * 1000 * 1000;

// sodium_base64_ENCODED_LEN counts a terminating NUL, which the resize drops: 3 bytes take 4
// characters plus the NUL, 5 in all, and leave a string of 4.
std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Runs a program to its end; its peak resident memory in KiB, or -1 when it failed.
long run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool's standard output goes to /dev/null, so its messages stay out of the benchmark's
    // report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // argv[0] is looked up on PATH; a spawn that fails returns -1 before any wait.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage usage {};
    // wait4 fills usage for this one child only, so ru_maxrss is that run's own peak, in KiB on
    // Linux; a signal or a nonzero exit counts as failure.
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// The peak of this whole process so far; it only grows, so two reads differ only when the peak
// rose between them.
long own_peak_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Built once by fixture(): the package file, a key pair and both signatures made by the minisign
// tool, then the package read into memory and the key and signatures kept as base64 of their
// files' text.
struct Fixture {
    fs::path dir;
    std::vector<std::uint8_t> package;
    std::string pub_text, prehashed_text, legacy_text;
    long rss_with_package_kib = 0;
    long tool_peak_kib = 0;  // measured before the package is in this process's memory

    Fixture() {
        dir = fs::temp_directory_path() / ("lv-minisign-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        {
            // Written in blocks, so that a child started now does not inherit a large resident set.
            std::ofstream out(dir / "package.exe", std::ios::binary);
            std::vector<unsigned char> block(1 << 20);
            // Random blocks of 1 MiB: 95 full ones make 99,614,720 bytes, and the min lets the
            // last write only the remaining 385,280.
            for (std::size_t done = 0; done < kPackageSize; done += block.size()) {
                randombytes_buf(block.data(), block.size());
                out.write(reinterpret_cast<const char*>(block.data()),
                          static_cast<std::streamsize>(std::min(block.size(), kPackageSize - done)));
            }
        }
        const auto pub = (dir / "key.pub").string(), sec = (dir / "key.sec").string();
        const auto file = (dir / "package.exe").string();
        // -G -W makes a key pair without a password, -S signs prehashed and -S -l legacy; any
        // failure aborts, since every benchmark needs these files.
        if (run({"minisign", "-G", "-W", "-p", pub, "-s", sec}) < 0 ||
            run({"minisign", "-S", "-s", sec, "-m", file, "-x", file + ".minisig"}) < 0 ||
            run({"minisign", "-S", "-l", "-s", sec, "-m", file, "-x", file + ".legacy"}) < 0)
            std::abort();
        tool_peak_kib = run({"minisign", "-V", "-q", "-p", pub, "-m", file, "-x", file + ".minisig"});
        package.resize(kPackageSize);
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(package.data()), static_cast<std::streamsize>(package.size()));
        pub_text = base64(lv::test::read_text(pub));
        prehashed_text = base64(lv::test::read_text(file + ".minisig"));
        legacy_text = base64(lv::test::read_text(file + ".legacy"));
        rss_with_package_kib = own_peak_kib();
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A function-local static, made on the first benchmark's first call before its timed loop; its
// destructor removes the folder at exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void verify(benchmark::State& state, const std::string& sig) {
    auto& f = fixture();
    // check_extra_MiB below is the rise of this peak across the loop: if the check never goes
    // above what the fixture already reached, it reads 0.
    const long before = own_peak_kib();
    for (auto _ : state) {
        auto r = lv::updater::verify_package_signature(f.package, sig, f.pub_text);
        if (!r) state.SkipWithError(r.error().text.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
    state.counters["peak_rss_MiB"] = static_cast<double>(own_peak_kib()) / 1024.0;
    state.counters["check_extra_MiB"] = static_cast<double>(own_peak_kib() - before) / 1024.0;
    state.counters["package_MiB"] = static_cast<double>(kPackageSize) / (1024.0 * 1024.0);
}

void BM_OurCheckPrehashed(benchmark::State& state) { verify(state, fixture().prehashed_text); }
void BM_OurCheckLegacy(benchmark::State& state) { verify(state, fixture().legacy_text); }

// Each iteration spawns the tool; the peak run() returns only tells failure, and the reported tool
// peak comes from the fixture's single earlier run.
void BM_MinisignToolPrehashed(benchmark::State& state) {
    auto& f = fixture();
    const auto file = (f.dir / "package.exe").string();
    for (auto _ : state) {
        long peak = run({"minisign", "-V", "-q", "-p", (f.dir / "key.pub").string(), "-m", file, "-x", file + ".minisig"});
        if (peak < 0) state.SkipWithError("minisign -V failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
    state.counters["tool_peak_rss_MiB"] = static_cast<double>(f.tool_peak_kib) / 1024.0;
}

}  // namespace

// Real time, since the tool's work happens in a child process whose processor time this process
// does not count; each benchmark repeats until at least 2 seconds have passed.
BENCHMARK(BM_OurCheckPrehashed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OurCheckLegacy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MinisignToolPrehashed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The check reads the package from memory, the tool from the file (in the page cache after the
// first run): the anchor is the tool as the user would run it.
int main(int argc, char** argv) {
    // Both checks are set beside the same prehashed tool run, the only verification the tool
    // benchmark performs.
    return lv::bench::run_benchmarks(
        argc, argv, {{"BM_OurCheckPrehashed", "BM_MinisignToolPrehashed", "prehashed check / the tool's -V"},
                     {"BM_OurCheckLegacy", "BM_MinisignToolPrehashed", "legacy check / the tool's prehashed -V"}});
}
