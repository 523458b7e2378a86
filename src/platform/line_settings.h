// The settings of the line layer: which way each serial port (ComPort 0 and
// 1) reaches the caller. They live in an optional file of the game
// directory, the counterpart of a serial driver's own configuration:
//
//   # gravlok-line.cfg
//   port0 = stdio                 # the door's standard input and output
//   port1 = telnet fd 3           # an inherited connected TCP socket
//   port1.telnet = off            #   its bytes pass as they are (default on)
//   port1.negotiate = on          #   the door talks first (default off)
//   port0 = serial /dev/ttyUSB0   # a tty device, used at its present speed
//   port0.charset = utf8          # the caller's terminal takes UTF-8 (default cp437)
//   visits = one                  # one visit at a time (default several)
//
// One "key = value" a line; "#" starts a comment; blank lines are ignored.
// Keys and keywords are not case sensitive, device paths are. A port not
// named is stdio; without the file both are. Every key may appear once.
// Anything else makes the whole file invalid, and the driver then does not
// answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace gravlok {

inline constexpr const char* kLineSettingsFile = "gravlok-line.cfg";
inline constexpr int kLinePorts = 2;

enum class LineWay { kStdio, kTelnet, kSerial };

// What the caller's terminal speaks: CP437 as the game's texts are, or
// UTF-8, into which the line turns them (and back for the keys).
enum class Charset { kCp437, kUtf8 };

struct PortSettings {
  LineWay way = LineWay::kStdio;
  int fd = -1;                 // telnet: the inherited socket's descriptor
  bool telnetProtocol = true;  // telnet: false passes the socket's bytes unchanged
  bool negotiate = false;      // telnet: ask for character mode with the door echoing
  std::string device;          // serial: absolute path of the tty device
  Charset charset = Charset::kCp437;

  bool operator==(const PortSettings&) const = default;
};

struct LineSettings {
  PortSettings ports[kLinePorts];
  // One visit at a time, holding the world for its whole length, rather
  // than several nodes playing the world at once.
  bool oneVisit = false;

  bool operator==(const LineSettings&) const = default;
};

// The settings a file's text says, or nothing when it is malformed; then
// *error (when given) names the line and the fault.
std::optional<LineSettings> ParseLineSettings(std::string_view text, std::string* error = nullptr);

// Reads kLineSettingsFile in dir: both ports stdio when there is no such
// file; nothing when it cannot be read or is malformed.
std::optional<LineSettings> LoadLineSettings(const std::string& dir, std::string* error = nullptr,
                                             FileSystem& files = MachineFiles());

}  // namespace gravlok
