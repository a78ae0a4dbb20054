// brivomnt [TAG start-up directory]: brings the node's area change lists up to date.
#include <iostream>
#include <string>
#include <vector>

#include "maint/area_maintenance.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  brivo::MaintenanceOptions options;
  options.clear_screen = brivo::StdoutIsTerminal();
  const int code = brivo::RunAreaMaintenance(brivo::Env::Default(), args, std::cout, options);
  std::cout.flush();
  return code;
}
