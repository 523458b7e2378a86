// The sysop tool run in-process, with what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "sysop/cli.h"

namespace gravlok::testing {

struct CliResult {
  int code;
  std::string out;
  std::string err;
};

inline CliResult Cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = RunSysop(args, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace gravlok::testing
