#include "door/fossil.h"

#include <unistd.h>

#include <string>

#include "platform/exit.h"

namespace gravlok {

void FossilInit(Door& d) {
  if (!d.Sys.link.Init(d.ComPort)) {
    std::string why = d.Sys.link.WhyNotReady();
    if (why.empty()) why = "no line answers on port " + std::to_string(d.ComPort);
    throw ProgramExit{1, "no fossil loaded", why, ExitCause{"", "", 0, "", "", why}};
  }
  d.LineOpen = true;
  d.LineIsErrorOutput = LineHolds(d.Sys.link, STDERR_FILENO);
}

}  // namespace gravlok
