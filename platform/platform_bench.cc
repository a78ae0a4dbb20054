// Name resolution and directory search on a message directory of 10,000 files, looked up in
// the other case (as when TAG's files are stored lower-case and the door asks upper-case).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/fault_env.h"

namespace brivo {
namespace {

constexpr int kFiles = 10000;

struct Area {
  Area() : env(Env::Default()) {
    for (int i = 1; i <= kFiles; ++i) dir.WriteFile("msgs/" + std::to_string(i) + ".msg", "x");
    env.SetEnvVar("BRIVO_DRIVE_C", dir.path());
  }
  TempDir dir;
  FaultEnv env;
};

Area& TheArea() {
  static Area* area = new Area;
  return *area;
}

// One look-up per iteration; linear cost means this stays flat as the directory grows.
void BM_OpenInOtherCase(benchmark::State& state) {
  Area& a = TheArea();
  int i = 0;
  for (auto _ : state) {
    std::string name = "C:\\MSGS\\" + std::to_string(i % kFiles + 1) + ".MSG";
    Result<std::string> p = a.env.HostPath(name);
    if (!p.ok()) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(p);
    ++i;
  }
}
BENCHMARK(BM_OpenInOtherCase);

void BM_OpenExactCase(benchmark::State& state) {
  Area& a = TheArea();
  int i = 0;
  for (auto _ : state) {
    std::string name = "C:\\msgs\\" + std::to_string(i % kFiles + 1) + ".msg";
    benchmark::DoNotOptimize(a.env.HostPath(name));
    ++i;
  }
}
BENCHMARK(BM_OpenExactCase);

void BM_FindAllMessages(benchmark::State& state) {
  Area& a = TheArea();
  for (auto _ : state) {
    Result<std::vector<DirEntry>> r = a.env.Find("C:\\MSGS\\*.MSG", dos_attr::kArchive);
    if (!r.ok() || r->size() != kFiles) state.SkipWithError("find failed");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FindAllMessages)->Unit(benchmark::kMillisecond);

// A run of new files in one directory, each written to a temporary name and renamed, as a
// message-area writer does; linear cost keeps the time per file flat as the count grows.
void BM_CreateAndRenameNewFiles(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>();
    FaultEnv env(Env::Default());
    env.SetEnvVar("BRIVO_DRIVE_C", dir->path());
    if (!env.MakeDir("C:\\AREA").ok()) state.SkipWithError("mkdir");
    state.ResumeTiming();
    for (int i = 1; i <= count; ++i) {
      Result<std::unique_ptr<File>> f = env.CreateNew("C:\\AREA\\TMP1.MSG");
      if (!f.ok() || !(*f)->Write("x").ok() || !(*f)->Close().ok()) state.SkipWithError("create");
      if (!env.Rename("C:\\AREA\\TMP1.MSG", "C:\\AREA\\" + std::to_string(i) + ".MSG").ok())
        state.SkipWithError("rename");
    }
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateAndRenameNewFiles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brivo

BENCHMARK_MAIN();
