// What fights share once a battle is over: the bounty paid to the caller,
// missions lost with destroyed eighteen wheelers, the release of a destroyed
// player's cities, the common steps of destroying a player, and how fights
// move the caller's alignment.
#pragma once

#include <cstdint>
#include <string_view>

#include "files/player_file.h"

namespace gravlok {

struct Game;

// No income lifts a player's money above this.
constexpr int32_t kMoneyCeiling = 1000000;

// Pays the caller for what he destroyed (and a fifth of the money he took)
// and tells him, never past the money ceiling.
void CollectBounty(Game& g, int32_t moneyTaken, int16_t henchmenLost, int16_t motorcyclesLost, int16_t carsLost,
                   int16_t eighteenWheelersLost);

// Clears every city the victim defends and takes its force off his deployed
// totals; the caller writes the victim and re-reads CurrentCity afterwards.
void ReleaseCities(Game& g, PlayerRecord& victim);

// Missions carried on the eighteen wheelers the victim lost since he had
// eighteenWheelersBefore. Pass g.CurrentPlayer itself for the caller, whose
// losses are shown to him; anyone else is told by a message from sender,
// and his record is written here when it changed.
void DestroyCarriedMissions(Game& g, int16_t eighteenWheelersBefore, int16_t sender, PlayerRecord& victim);

// Marks the victim destroyed by destroyerName, drops his carried missions
// and releases his cities. Pass g.CurrentPlayer itself for the caller. What
// differs between the ways of destroying a player is left to the caller.
void MarkPlayerDestroyed(Game& g, PlayerRecord& victim, std::string_view destroyerName);
// Writes another player's record after a casualty, then frees the mission
// chain it named before he was destroyed.
void WriteVictim(Game& g, const PlayerRecord& victim);

// Both alignments on the same side of zero.
bool SameSide(int16_t a, int16_t b);
// The caller's alignment after destroying another player.
int16_t AlignmentAfterDestroyingPlayer(int16_t alignment, int16_t victimAlignment);
// After destroying part of a city's defence force.
int16_t AlignmentAfterCityDefence(int16_t alignment, int16_t defenderAlignment);
// After destroying strengthLost of a gang of gangSide (0 or 1).
int16_t AlignmentAfterGangFight(int16_t alignment, int16_t gangSide, int16_t strengthLost);

}  // namespace gravlok
