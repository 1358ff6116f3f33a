#pragma once
// The benchmark programs' run: the benchmarks as BENCHMARK_MAIN runs them, then each figure of the
// program beside its anchor on one line, "ratio program/anchor: 1.07 (...)", from the mean real time
// per iteration. A benchmark that takes its own samples (program and anchor alternating within its
// iterations) hands them over with record_time().
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <iostream>
#include <map>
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

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // In colour on a terminal only: a reporter of one's own does not get the library's own choice.
    RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            record_time(name, run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
    }
};

inline void print_ratios(const std::vector<Ratio>& ratios) {
    const auto mean = [](const std::string& name) {
        const auto found = recorded_times().find(name);
        return found == recorded_times().end() ? 0.0 : found->second.first / static_cast<double>(found->second.second);
    };
    for (const auto& ratio : ratios) {
        const double program = mean(ratio.program), anchor = mean(ratio.anchor);
        if (program <= 0 || anchor <= 0) continue;  // filtered out, or it failed
        // Through std::cout, as the console reporter writes, so the lines come after its table.
        std::cout << fmt::format("ratio program/anchor: {:.2f}  ({}: {} {:.1f} ms / {} {:.1f} ms)\n", program / anchor,
                                 ratio.label, ratio.program, program * 1e3, ratio.anchor, anchor * 1e3);
    }
}

inline int run_benchmarks(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_ratios(ratios);
    return 0;
}

}  // namespace lv::bench
