// What the world does for every turn a player uses: his carried missions
// age and may be delivered, then a fifth of the gangs act.
#pragma once

#include "game/game_hooks.h"

namespace gravlok {

void MissionStep(Game& g);
void GangStep(Game& g);

// The game's own steps, as a visit starts with them.
inline TurnSteps DefaultTurnSteps() { return TurnSteps{MissionStep, GangStep}; }

}  // namespace gravlok
