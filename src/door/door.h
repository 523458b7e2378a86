// What the door routines work on: the platform of the run and the state of
// the caller's link, set from the drop file. The visit's state builds on it.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/platform.h"

namespace gravlok {

struct Door {
  explicit Door(Platform p) : sys(p) {}

  Platform sys;

  // Link state, from the drop file.
  bool LocalMode = true;
  int16_t ComPort = 0;
  int16_t TimeLimit = 0;
  bool ColourScreens = false;
  bool RemoteOnly = false;
  TimeOfDay StartTime;

  // Set by ReadInput when a read that must not end the visit was cut short
  // by the time limit, inactivity or a lost line, rather than answered.
  bool InputCutShort = false;
};

}  // namespace gravlok
