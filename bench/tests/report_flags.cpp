// Two small benchmarks and one ratio, run as every benchmark program runs (lv::bench::run_benchmarks):
// what check_reports.cmake reads back to see that the library's report flags keep their meaning.
#include "bench/ratio.hpp"

namespace {

void sum_to(benchmark::State& state, long count) {
    for (auto _ : state) {
        long sum = 0;
        for (long i = 0; i < count; ++i) benchmark::DoNotOptimize(sum += i);
    }
}

void BM_SumToThousand(benchmark::State& state) { sum_to(state, 1000); }
void BM_SumToHundred(benchmark::State& state) { sum_to(state, 100); }

BENCHMARK(BM_SumToThousand);
BENCHMARK(BM_SumToHundred);

}  // namespace

int main(int argc, char** argv) {
    return lv::bench::run_benchmarks(argc, argv, {{"BM_SumToThousand", "BM_SumToHundred", "sum to 1000 / sum to 100"}});
}
