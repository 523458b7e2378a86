// The platform parts one run works through: the local console, the caller's
// line, the clock, random draws, the game directory's files and the wait for
// keys and signals. Tests hand in scripted ones.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_wait.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/serial_link.h"

namespace gravlok {

struct Platform {
  Console& console;
  SerialLink& link;
  Clock& clock;
  Random& random;
  FileSystem& files;
  EventWait& events;
};

}  // namespace gravlok
