// usrlift <directory>: converts the directory's OFLMSG.USR to the current record layout.
#include <iostream>
#include <string>
#include <vector>

#include "convert/record_converter.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = brivo::RunRecordConverter(brivo::Env::Default(), args, std::cout);
  std::cout.flush();
  return code;
}
