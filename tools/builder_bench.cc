// How long the builder takes for a large installation: 100 boards of 1,000 messages
// (100,000 messages, about half in *.MSG areas and half in shared bases).
//
//   builder_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "testbbs/bbs_builder.h"
#include "testbbs/verify.h"

namespace brivo::testbbs {
namespace {

void BM_BuildInstallation(benchmark::State& state) {
  BuildOptions o;
  o.boards = static_cast<int>(state.range(0));
  o.messages_per_board = static_cast<int>(state.range(1));
  o.message_size = 900;
  size_t messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto tmp = std::make_unique<TempDir>();
    Installation inst = MakeDemoInstallation(tmp->path(), o);
    messages = 0;
    for (const BoardSpec& b : inst.boards) messages += static_cast<size_t>(MessageCount(b));
    state.ResumeTiming();
    Status s = WriteInstallation(Env::Default(), inst);
    if (!s.ok()) state.SkipWithError(s.ToString().c_str());
    state.PauseTiming();  // checking and removing the directory are not part of the build
    std::vector<std::string> problems = VerifyInstallation(Env::Default(), inst);
    if (!problems.empty()) state.SkipWithError(problems.front().c_str());
    tmp.reset();
    state.ResumeTiming();
  }
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildInstallation)
    ->Args({10, 12})
    ->Args({100, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Making the texts alone, without writing them.
void BM_MakeMessages(benchmark::State& state) {
  BuildOptions o;
  o.boards = 10;
  o.messages_per_board = 1000;
  Installation inst = MakeDemoInstallation("/bench", o);
  size_t bytes = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k) bytes += MessageAt(inst, inst.boards[2], k).text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MakeMessages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brivo::testbbs

BENCHMARK_MAIN();
