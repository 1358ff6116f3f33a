#pragma once
// The benchmark programs' run: the benchmarks as BENCHMARK_MAIN runs them, with the library's own
// reports, then each figure of the program beside its anchor on one line, "ratio program/anchor: 1.07
// (...)", from the mean real time per iteration. A benchmark that takes its own samples (program and
// anchor alternating within its iterations) hands them over with record_time().
#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lv::bench {

struct Ratio {
    std::string program;  // a benchmark's name with its arguments ("LoadSubscription/base64:0") or a recorded name
    std::string anchor;
    std::string label;  // what is compared, as the line says it
};

// Total seconds and count of samples, by name.
inline std::map<std::string, std::pair<double, long>>& recorded_times() {
    static std::map<std::string, std::pair<double, long>> times;
    return times;
}

inline void record_time(const std::string& name, double seconds) {
    auto& [total, count] = recorded_times()[name];
    total += seconds;
    ++count;
}

// Records each run's time and hands everything on to the reporter the library would have made
// itself, so its flags (--benchmark_format, --benchmark_color, ...) keep their meaning.
class RecordingReporter : public benchmark::BenchmarkReporter {
public:
    RecordingReporter() : shown_(benchmark::CreateDefaultDisplayReporter()) {}

    // The ratio lines may join the console table only: in JSON or CSV they would break what a tool reads.
    bool console() const { return dynamic_cast<benchmark::ConsoleReporter*>(shown_.get()) != nullptr; }

    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        shown_->ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            record_time(name, run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
    }
    void Finalize() override { shown_->Finalize(); }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> shown_;
};

inline void print_ratios(const std::vector<Ratio>& ratios, std::ostream& out) {
    const auto mean = [](const std::string& name) {
        const auto found = recorded_times().find(name);
        return found == recorded_times().end() ? 0.0 : found->second.first / static_cast<double>(found->second.second);
    };
    for (const auto& ratio : ratios) {
        const double program = mean(ratio.program), anchor = mean(ratio.anchor);
        if (program <= 0 || anchor <= 0) continue;  // filtered out, or it failed
        out << fmt::format("ratio program/anchor: {:.2f}  ({}: {} {:.1f} ms / {} {:.1f} ms)\n", program / anchor,
                                 ratio.label, ratio.program, program * 1e3, ratio.anchor, anchor * 1e3);
    }
}

inline int run_benchmarks(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // After the console table on standard output, as the console reporter writes; beside a JSON or
    // CSV report, on standard error.
    print_ratios(ratios, reporter.console() ? std::cout : std::cerr);
    return 0;
}

}  // namespace lv::bench
