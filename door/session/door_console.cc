#include "door/session/door_console.h"

#include <memory>

#include "door/session/console_screen.h"
#include "door/session/startup.h"
#include "platform/line/line.h"

namespace brivo {

int RunDoorProgram(const std::vector<std::string>& args) {
  Env& env = Env::Default();
  ConsoleChoice choice = ChooseConsole(args, env);
  std::unique_ptr<LocalScreen> screen;
  if (choice.attached) {
    // A terminal that cannot be driven leaves the door without a local screen; the caller's
    // session goes on.
    Result<std::unique_ptr<ConsoleScreen>> console = OpenConsoleScreen(choice.tty_path, "");
    if (console.ok()) screen = std::move(console).value();
  }
  if (!screen) screen = std::make_unique<NoLocalScreen>();
  // After the console: hang-up and termination signals become carrier loss.
  InstallLineSignals();
  return RunDoor(args, env, *screen);
}

}  // namespace brivo
