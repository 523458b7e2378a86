// The telnet way of the caller's line, built on the common line backend.
#pragma once

#include <memory>
#include <string>

#include "platform/fd_line.h"

namespace gravlok {

// The telnet way over a connected socket; nothing when it cannot start,
// and then *why (when given) says what stood in the way.
std::unique_ptr<FdLine> OpenTelnetLine(int fd, bool negotiate, std::string* why = nullptr);

}  // namespace gravlok
