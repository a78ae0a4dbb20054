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
  if (choice.attached) screen = std::make_unique<PcLocalScreen>();
  if (!screen) screen = std::make_unique<NoLocalScreen>();
  // After the console: hang-up and termination signals become carrier loss.
  InstallLineSignals();
  return RunDoor(args, env, *screen);
}

}  // namespace brivo
