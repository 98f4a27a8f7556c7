// The floor a drawing benchmark is held against: copying a frame's bytes
// with memcpy, timed in the same run as the drawing, and a reporter that
// keeps every repetition's time so the medians can be set side by side.
//
//   BENCHMARK_CAPTURE(BM_FrameMemcpyFloor, frame, bytes)->Repetitions(5);
//   RepetitionTimes times;                      // the console table, and
//   benchmark::RunSpecifiedBenchmarks(&times);  // the times kept by name
//   times.median("BM_FrameMemcpyFloor")         // seconds per iteration
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace orvo::bench {

inline void BM_FrameMemcpyFloor(benchmark::State &state, size_t bytes) {
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

// The console table, with each repetition's mean time per iteration kept
// under its benchmark's function name.
class RepetitionTimes : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            seconds_[run.run_name.function_name].push_back(run.real_accumulated_time / double(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median over the repetitions of `function` (0 when it did not run).
    double median(const std::string &function) const {
        const auto found = seconds_.find(function);
        if (found == seconds_.end() || found->second.empty()) return 0;
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    }
    size_t repetitions(const std::string &function) const {
        const auto found = seconds_.find(function);
        return found == seconds_.end() ? 0 : found->second.size();
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace orvo::bench
