// The serial-driver calls the game makes, on the port ComPort.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gravlok {

struct Door;

// Ends the program with "no fossil loaded" and exit code 1 when no driver answers.
void FossilInit(Door& d);
void FossilDeinit(Door& d);
bool FossilCarrier(Door& d);
bool FossilOutputBusy(Door& d);
bool FossilInputReady(Door& d);
void FossilSend(Door& d, uint8_t c);
uint8_t FossilReceive(Door& d);
void FossilPurgeOutput(Door& d);
// Hands the driver as many of n bytes as its buffer takes without waiting,
// as a block write does; how many it took (0: send them one by one).
size_t FossilWriteBlock(Door& d, const uint8_t* data, size_t n);
// Passes what the driver holds on to the system now, without waiting; true
// when it holds nothing more.
bool FossilPushOutput(Door& d);

}  // namespace gravlok
