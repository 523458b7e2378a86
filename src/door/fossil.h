// The serial-driver calls the game makes, on the port ComPort. Each is one
// call of the line; they are inline because the terminal routines make
// several for every line they write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/door.h"

namespace gravlok {

// Ends the program with "no fossil loaded" and exit code 1 when no driver
// answers, naming for the sysop what stood in its way.
void FossilInit(Door& d);
inline void FossilDeinit(Door& d) {
  d.Sys.link.Deinit();
  d.LineOpen = false;
}
inline bool FossilCarrier(Door& d) { return d.Sys.link.Carrier(); }
inline bool FossilOutputBusy(Door& d) { return d.Sys.link.OutputBusy(); }
inline bool FossilInputReady(Door& d) { return d.Sys.link.InputReady(); }
inline void FossilSend(Door& d, uint8_t c) { d.Sys.link.Send(c); }
inline uint8_t FossilReceive(Door& d) { return d.Sys.link.Receive(); }
inline void FossilPurgeOutput(Door& d) { d.Sys.link.PurgeOutput(); }
// Hands the driver as many of n bytes as its buffer takes without waiting,
// as a block write does; how many it took (0: send them one by one).
inline size_t FossilWriteBlock(Door& d, const uint8_t* data, size_t n) { return d.Sys.link.SendBlock(data, n); }
// Passes what the driver holds on to the system now, without waiting; true
// when it holds nothing more.
inline bool FossilPushOutput(Door& d) { return d.Sys.link.PushOutput(); }

}  // namespace gravlok
