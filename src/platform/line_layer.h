// The serial-driver layer on Linux: the caller's line over standard input
// and output, an inherited telnet (or plain) socket, or a tty device, as the
// settings file of the game directory says for each port.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/line_settings.h"
#include "platform/serial_link.h"

namespace gravlok {

// The layer the game talks to: Init(port) reads kLineSettingsFile in dir
// and opens the way configured for that port (0 or 1). It answers false for
// another port number, a malformed file, or a line that cannot be opened;
// Deinit releases the line and puts it back as it was found. With fixed
// settings (a board that names the caller's line itself) both ports open
// that way and the file is not read; fixedName says where they were given
// ("-s 3"), for the sysop when the line does not open. A charset given here
// is the one of whichever port opens (the door's --utf8), over what the
// settings say. WhyNotReady names the file and its line, or the port and
// what stands in its way, after an Init that answered false. A fixedWhy
// says the fixed line could not be had at all (a board that did not answer
// --connect): Init then answers false with it as the reason. The lines'
// time-outs are measured on clock, and the settings file is read among
// files (both must outlive the layer).
std::unique_ptr<SerialLink> OpenLineLayer(std::string dir, std::optional<PortSettings> fixed = std::nullopt,
                                          std::optional<Charset> charset = std::nullopt, std::string fixedName = "",
                                          std::string fixedWhy = "", Clock& clock = MachineClock(),
                                          FileSystem& files = MachineFiles());

// One port's line, already open and initialised, or nothing when it cannot
// be opened, and then *why (when given) says what stood in the way. Its
// Init answers true until Deinit.
std::unique_ptr<SerialLink> OpenPortLine(const PortSettings& port, std::string* why = nullptr,
                                         Clock& clock = MachineClock());

}  // namespace gravlok
