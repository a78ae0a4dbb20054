// The door program's entry: the local screen on the terminal chosen for it, the hang-up
// signals, then the door.
#pragma once

#include <string>
#include <vector>

namespace brivo {

// Runs the door with the process's own Env; the process's exit code.
int RunDoorProgram(const std::vector<std::string>& args);

}  // namespace brivo
