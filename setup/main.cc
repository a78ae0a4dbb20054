// brivoset: the sysop's full-screen editor of BRIVO.CTL and brivo.mnu.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/console/console.h"
#include "platform/env.h"
#include "platform/status.h"
#include "setup/brivoset.h"
#include "setup/framework.h"

int main() {
  using namespace brivo;
  int code = 0;
  std::string message;
  {
    console::Console::Options options;
    options.mouse = true;
    auto console = console::Console::Open(options);
    if (!console.ok()) {
      std::fprintf(stderr, "brivoset: %s\n", console.status().ToString().c_str());
      return 1;
    }
    setup::ConsoleUi ui(*console.value());
    try {
      setup::RunBrivoset(Env::Default(), ui);
    } catch (const RunError& e) {
      code = e.code();
      message = std::string(e.what()) + " (" + DosErrorText(e.code()) + ")";
    } catch (const std::exception& e) {
      code = 1;
      message = e.what();
    }
    console.value()->Close();  // the screen is restored before any message
  }
  if (code != 0) std::fprintf(stderr, "brivoset: %s\n", message.c_str());
  return code;
}
