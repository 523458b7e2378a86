// Going to a distant city across the grid (G) and buying information on a
// city (C).
#pragma once

#include <cstdint>

namespace gravlok {

struct Game;

// The G command.
void GotoCommand(Game& g);
// Walks towards target one grid step per turn until there, out of turns or
// in front of a city another player holds.
void GotoWalk(Game& g, int16_t target);
// One step: offset changes the city number, step the remaining distance.
// True when the city in the way is held by another player.
bool GotoStep(Game& g, int16_t& remaining, int16_t offset, int16_t step);

// The C command.
void CityInfoCommand(Game& g);

}  // namespace gravlok
