// Recruiting henchmen (S) and the CDA order catalogue (B). AddCapped, the
// 32000 rule both share with leaving forces in a city, is in game/fleet.h.
#pragma once

namespace gravlok {

struct Game;

// The S command.
void SearchCommand(Game& g);
// The B command.
void BuyCommand(Game& g);

}  // namespace gravlok
