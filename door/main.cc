// brivo, the offline-mail door: TAG starts it for one caller on one node.
#include <string>
#include <vector>

#include "door/driver/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return brivo::RunDoorProgram(args);
}
