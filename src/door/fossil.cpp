#include "door/fossil.h"

#include "door/door.h"
#include "platform/exit.h"

namespace gravlok {

void FossilInit(Door& d) {
  if (!d.sys.link.Init(d.ComPort)) throw ProgramExit{1, "no fossil loaded"};
}

void FossilDeinit(Door& d) { d.sys.link.Deinit(); }
bool FossilCarrier(Door& d) { return d.sys.link.Carrier(); }
bool FossilOutputBusy(Door& d) { return d.sys.link.OutputBusy(); }
bool FossilInputReady(Door& d) { return d.sys.link.InputReady(); }
void FossilSend(Door& d, uint8_t c) { d.sys.link.Send(c); }
uint8_t FossilReceive(Door& d) { return d.sys.link.Receive(); }
void FossilPurgeOutput(Door& d) { d.sys.link.PurgeOutput(); }
size_t FossilWriteBlock(Door& d, const uint8_t* data, size_t n) { return d.sys.link.SendBlock(data, n); }
bool FossilPushOutput(Door& d) { return d.sys.link.PushOutput(); }

}  // namespace gravlok
