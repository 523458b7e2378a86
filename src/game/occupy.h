// The O command: taking up one's own defence force in the current city
// into the fleet and leaving a new one. Uses no turns.
#pragma once

#include <cstdint>
#include <string_view>

namespace gravlok {

struct Game;

void OccupyCommand(Game& g);

// Cuts amount down to what may still stand in defence forces of one type
// across all cities (telling the player when it bites), then adds it to
// the deployed total.
void CapDeployed(Game& g, std::string_view word, int16_t& total, int16_t& amount);

}  // namespace gravlok
