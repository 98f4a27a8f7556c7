// Speed of the neighbourhood operations on a synthetic 4000 x 3000
// full-colour picture held in work space: median of sizes 1, 2 and 7
// (3 x 3, 5 x 5 and 15 x 15 windows), blur, sharpen and find edges, each
// run as the driver runs it (mirrored boundary).  ORVO_FORCE_SCALAR=1 times
// the scalar loops.
#include <benchmark/benchmark.h>

#include <random>

#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/object.h"
#include "core/process/filters.h"
#include "bench/pictures.h"
#include "core/process/planes.h"

namespace {

using namespace orvo;

constexpr int64_t kWidth = 4000, kHeight = 3000;

void run(benchmark::State &state, int32_t operation, NeighbourhoodParameters parameters) {
    Environment *env = openEnvironment();
    DataObject *source = bench::picture(env, kWidth, kHeight, true, 31);
    DataObject *destination = bench::picture(env, kWidth, kHeight, false, 31);
    setEnvAttr(env, EnvAttr::boundaryCondition, kBoundaryMirror);
    for (auto _ : state) {
        if (runFilterOperation(env, operation, parameters, source, destination) != kOk) {
            state.SkipWithError("filter failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight * 3);
    closeEnvironment(env);
}

void BM_Median1(benchmark::State &s) { run(s, kOpMedian, {.size = 1}); }
void BM_Median2(benchmark::State &s) { run(s, kOpMedian, {.size = 2}); }
void BM_Median7(benchmark::State &s) { run(s, kOpMedian, {.size = 7}); }
void BM_Blur(benchmark::State &s) { run(s, kOpBlur, {}); }
void BM_Sharpen(benchmark::State &s) { run(s, kOpSharpen, {}); }
void BM_FindEdges(benchmark::State &s) { run(s, kOpFindEdges, {}); }

BENCHMARK(BM_Median1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sharpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindEdges)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
