// The door's command line, as boards are set up to give it: the drop file
// or its folder, the game folder, the node, an inherited socket or an
// address to connect to. Options
// follow the door kits' habit: any case, "-" or "--" before the name, the
// value as the next argument or after "=".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gravlok {

inline constexpr const char* kDoorVersion = "Gravlok 3.0";

// Where --connect reaches the board: a host name or address literal (an
// IPv6 one written in brackets on the command line, kept here without
// them) and a port 1..65535.
struct ConnectAddress {
  std::string host;
  std::string port;

  // HOST:PORT as the command line had it, for messages.
  std::string Written() const;

  bool operator==(const ConnectAddress&) const = default;
};

struct DoorArgs {
  std::optional<std::string> dropPath;  // -d, --dropfile: the drop file or its folder
  std::optional<std::string> dir;       // --dir: the game folder
  std::optional<int> node;              // -n, --node: 1..9999
  std::optional<int> socketFd;          // -s, --socket: 0..65535
  std::optional<ConnectAddress> connect;  // --connect HOST:PORT: the board waits there for the door
  std::optional<bool> telnet;           // --telnet on|off
  // --real-name: the player is keyed on the drop file's real-name line.
  // Without it he is keyed on the caller's login name, which the board
  // keeps unique; --alias says so explicitly.
  bool realName = false;
  bool alias = false;                   // --alias
  bool utf8 = false;                    // --utf8: the caller's terminal takes UTF-8, not CP437
  bool oneVisit = false;                // --one-visit: the world held for a whole visit
  bool help = false;                    // -h, --help
  bool version = false;                 // --version

  bool operator==(const DoorArgs&) const = default;
};

// args without the program name. Nothing when the line is wrong; then
// *error (when given) is one line for stderr, ending "(try --help)". An
// option given twice takes its last value. A value that starts with "-"
// must be written after "=", so that a forgotten value is not taken from
// the next option. -s and --connect name two lines, and --alias and
// --real-name two names: either pair together is wrong.
std::optional<DoorArgs> ParseDoorArgs(const std::vector<std::string>& args, std::string* error = nullptr);

// The options in brief, for --help on stdout.
const char* DoorUsageText();

}  // namespace gravlok
