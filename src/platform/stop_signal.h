// The stop flag that SIGHUP and SIGTERM raise while a PollEventWait holds
// the handlers, for waits that have no descriptor to poll (Clock::Sleep).
#pragma once

namespace gravlok {

// True once SIGHUP or SIGTERM arrived since the live PollEventWait was made;
// false when there is none.
bool StopSignalArrived();

}  // namespace gravlok
