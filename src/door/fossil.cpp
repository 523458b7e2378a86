#include "door/fossil.h"

#include "platform/exit.h"
#include "visit/game.h"

namespace gravlok {

void FossilInit(Game& g) {
  if (!g.sys.link.Init(g.ComPort)) throw ProgramExit{1, "no fossil loaded"};
}

void FossilDeinit(Game& g) { g.sys.link.Deinit(); }
bool FossilCarrier(Game& g) { return g.sys.link.Carrier(); }
bool FossilOutputBusy(Game& g) { return g.sys.link.OutputBusy(); }
bool FossilInputReady(Game& g) { return g.sys.link.InputReady(); }
void FossilSend(Game& g, uint8_t c) { g.sys.link.Send(c); }
uint8_t FossilReceive(Game& g) { return g.sys.link.Receive(); }
void FossilPurgeOutput(Game& g) { g.sys.link.PurgeOutput(); }

}  // namespace gravlok
