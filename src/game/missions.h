// The missions a player carries: the T command, and the per-turn step that
// delivers them, charges for late ones and drops those too late to deliver.
#pragma once

#include <cstdint>

#include "files/courier_file.h"
#include "game/turn_steps.h"  // MissionStep

namespace gravlok {

struct Game;

// The T command. Uses no turn.
void ListCarriedMissions(Game& g);
// Settles one mission, on time or late, and tells the player.
void CloseMission(Game& g, const CourierRecord& mission);
// What closing a late mission would cost now: (value div TurnsAllowed) x
// TurnsRemaining, in 16 bits, 0 or below while TurnsRemaining is negative.
int16_t LateCharge(const CourierRecord& mission);

}  // namespace gravlok
