// The eight serial-driver calls the game makes, on the port ComPort.
#pragma once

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

}  // namespace gravlok
