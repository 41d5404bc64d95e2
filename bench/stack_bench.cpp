// The cost of call stacks: a throw caught eight frames up, with and without its stack recorded
// (ThrowStacksRecorded), and an error value made and rendered verbose once its frames are kept.
#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>

#include "common/exception/exception.h"
#include "common/exception/symbolize.h"
#include "common/exception/throw_stack.h"

namespace {

[[gnu::noinline]] int throwsAt(int depth) {
  if (depth == 0) throw std::runtime_error("boom");
  return throwsAt(depth - 1) + 1;
}

// Argument 1: with the stack recorded, as on a watcher's thread.
void BM_Throw(benchmark::State& state) {
  std::optional<common::exception::ThrowStacksRecorded> recorded;
  if (state.range(0) == 1) recorded.emplace();
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(throwsAt(8));
    } catch (const std::exception& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_Throw)->Arg(0)->Arg(1);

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
