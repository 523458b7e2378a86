// The A command: attacking one of the absent players parked in the
// caller's city. Costs no turns.
#pragma once

#include "files/player_file.h"

namespace gravlok {

struct Game;

// Offers the parked players one after the other; at most one is attacked.
void AttackCommand(Game& g);
// As many battles against the opponent as the caller wants; works on its
// own copy of the record, writes it after each battle that hurt him, and
// pays bounty and posts his messages once at the end.
void AttackPlayer(Game& g, const PlayerRecord& opponent);

}  // namespace gravlok
