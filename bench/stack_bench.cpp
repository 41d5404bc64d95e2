// The cost of call stacks: a throw caught eight frames up, with and without its stack recorded
// (ThrowStacksRecorded), and an error value made and rendered verbose once its frames are kept.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "common/exception/exception.h"
#include "common/exception/symbolize.h"
#include "common/exception/throw_stack.h"

namespace {

[[gnu::noinline]] int throwsAt(int depth) {
  if (depth == 0) throw std::runtime_error("boom");
  return throwsAt(depth - 1) + 1;
}

void BM_Throw(benchmark::State& state) {
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(throwsAt(8));
    } catch (const std::exception& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_Throw);

void BM_ThrowRecorded(benchmark::State& state) {
  const common::exception::ThrowStacksRecorded recorded;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(throwsAt(8));
    } catch (const std::exception& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_ThrowRecorded);

[[gnu::noinline]] std::string errorAt(int depth) {
  if (depth == 0) {
    return common::exception::New("ErrVexMoorsMsgListener", common::errors::New("EOF"))
        ->Format('v', true);
  }
  return errorAt(depth - 1);
}

// The first iteration runs the resolver; the rest are what a repeated error answer costs.
void BM_ErrorRenderedKept(benchmark::State& state) {
  common::exception::UseFrameResolver(FRAME_RESOLVER);
  benchmark::DoNotOptimize(errorAt(8));
  for (auto _ : state) benchmark::DoNotOptimize(errorAt(8));
}
BENCHMARK(BM_ErrorRenderedKept);

}  // namespace

BENCHMARK_MAIN();
