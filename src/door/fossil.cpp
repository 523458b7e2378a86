#include "door/fossil.h"

#include "platform/exit.h"

namespace gravlok {

void FossilInit(Door& d) {
  if (!d.sys.link.Init(d.ComPort)) throw ProgramExit{1, "no fossil loaded"};
}

}  // namespace gravlok
