// Cost of the PC screen model on the door's output path: teletype text scrolling through
// the 23-line door window, and the renderer's look at the changed rows.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/console/pc_screen.h"

namespace brivo::console {
namespace {

// A page of message text: 2,000 lines of 60 characters, CR LF ended.
std::string Page() {
  std::string line(60, 'x');
  line += "\r\n";
  std::string page;
  for (int i = 0; i < 2000; ++i) page += line;
  return page;
}

void BM_TeletypeScrollingText(benchmark::State& state) {
  const std::string page = Page();
  PcScreen s;
  s.Window(1, 1, 80, 23);
  for (auto _ : state) {
    s.Write(page);
    benchmark::DoNotOptimize(s.At(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_TeletypeScrollingText);

// What Render walks after a key's worth of output: the dirty spans of 25 rows.
void BM_DirtyScanAfterOneLine(benchmark::State& state) {
  PcScreen s;
  s.Window(1, 1, 80, 23);
  for (auto _ : state) {
    s.ClearDirty();
    s.Write("a line of text\r\n");
    int cells = 0;
    for (int r = 1; r <= PcScreen::kRows; ++r)
      if (s.RowDirty(r)) cells += s.DirtyLast(r) - s.DirtyFirst(r) + 1;
    benchmark::DoNotOptimize(cells);
  }
}
BENCHMARK(BM_DirtyScanAfterOneLine);

}  // namespace
}  // namespace brivo::console

BENCHMARK_MAIN();
