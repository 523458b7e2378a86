// Arriving at the end of a road, and the gate of a city that another
// player's defence force holds.
#pragma once

#include <cstdint>

#include "files/map_file.h"

namespace gravlok {

struct Game;

// Takes one turn and enters the city, or holds the caller at the gate of a
// defended city until he destroys the force or retreats; then pays bounty
// and tells the defender. The caller's City tells whether he got in.
void EnterCity(Game& g, int16_t city);

}  // namespace gravlok
