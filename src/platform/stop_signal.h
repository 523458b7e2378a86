// The stop flag that SIGHUP, SIGTERM and SIGINT raise while a PollEventWait holds
// the handlers, for waits that have no descriptor to poll (Clock::Sleep).
#pragma once

#include <csignal>

namespace gravlok {

// Raised by the handlers; clear while no PollEventWait holds them.
extern volatile sig_atomic_t gStopSignal;

// True once SIGHUP, SIGTERM or SIGINT arrived since the live PollEventWait was made;
// false when there is none. Inline: the line asks for every character.
inline bool StopSignalArrived() { return gStopSignal != 0; }

}  // namespace gravlok
