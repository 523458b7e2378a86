// The command line of gravlok-sysop, callable in-process.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace gravlok {

constexpr int kSysopExitSuccess = 0;
constexpr int kSysopExitFailure = 1;  // a world already there, an I/O error
constexpr int kSysopExitUsage = 2;    // a bad command line

// args excludes the program name. Messages go to out, errors and the usage
// text to err. Returns the exit code.
int RunSysop(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunSysop(int argc, char** argv);

}  // namespace gravlok
