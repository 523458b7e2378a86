// The eight serial-driver calls the game makes, on the port ComPort.
#pragma once

#include <cstdint>

namespace gravlok {

struct Game;

// Ends the program with "no fossil loaded" and exit code 1 when no driver answers.
void FossilInit(Game& g);
void FossilDeinit(Game& g);
bool FossilCarrier(Game& g);
bool FossilOutputBusy(Game& g);
bool FossilInputReady(Game& g);
void FossilSend(Game& g, uint8_t c);
uint8_t FossilReceive(Game& g);
void FossilPurgeOutput(Game& g);

}  // namespace gravlok
