// The door's command line, as boards are set up to give it: the drop file
// or its folder, the game folder, the node, an inherited socket. Options
// follow the door kits' habit: any case, "-" or "--" before the name, the
// value as the next argument or after "=".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gravlok {

inline constexpr const char* kDoorVersion = "Gravlok 3.0";

struct DoorArgs {
  std::optional<std::string> dropPath;  // -d, --dropfile: the drop file or its folder
  std::optional<std::string> dir;       // --dir: the game folder
  std::optional<int> node;              // -n, --node: 1..9999
  std::optional<int> socketFd;          // -s, --socket: 0..65535
  std::optional<bool> telnet;           // --telnet on|off
  bool alias = false;                   // --alias: the caller plays under his alias
  bool utf8 = false;                    // --utf8: the caller's terminal takes UTF-8, not CP437
  bool help = false;                    // -h, --help
  bool version = false;                 // --version

  bool operator==(const DoorArgs&) const = default;
};

// args without the program name. Nothing when the line is wrong; then
// *error (when given) is one line for stderr, ending "(try --help)". An
// option given twice takes its last value. A value that starts with "-"
// must be written after "=", so that a forgotten value is not taken from
// the next option.
std::optional<DoorArgs> ParseDoorArgs(const std::vector<std::string>& args, std::string* error = nullptr);

// The options in brief, for --help on stdout.
const char* DoorUsageText();

}  // namespace gravlok
