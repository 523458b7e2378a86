// The L command of a world in a league: the league's standings.
#pragma once

#include "game/game.h"

namespace gravlok {

// True when the game directory holds a sound gravlok-league.cfg.
bool InLeague(Game& g);

// Shows the standings, this board's players as they stand now, using no
// turn; outside a league it shows the help menu, as any unknown letter does.
void LeagueStandingsCommand(Game& g);

}  // namespace gravlok
