// The Rangers and Nomads: npc.dat held in memory for the visit, their step
// on every turn the caller uses, their fights with each other and with the
// caller, and their raids on cities and parked players.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "files/gang_file.h"

namespace gravlok {

struct Game;

// A dead gang that comes back at login does so with this strength.
constexpr int16_t kRevivedGangStrength = 20;

// The side a player with this alignment is on: 1 for 0 or more, else 0.
uint8_t SideOf(int16_t alignment);

void ClearGangsChanged(Game& g);
// Reads npc.dat into the buckets at login; a dead gang may come back. A
// file of more than 50 records, or one with a RecordNo outside 0 to 49, is
// damaged: run-time error 100.
void LoadGangs(Game& g);
// Writes every gang in memory back at shutdown when a gang came back at
// login, and closes npc.dat.
void SaveGangs(Game& g);

// The gangs as npc.dat holds them now, one record each; none before login
// or after shutdown.
std::vector<NpcRecord> GangsOnDisk(Game& g);
// Between two commands, when another visit sharing the world wrote gangs:
// each gang whose record changed on the disk since before (as this visit
// last left it) is taken as the disk has it now; the others stay as this
// visit keeps them.
void TakeGangsChangedOnDisk(Game& g, const std::vector<NpcRecord>& before, const std::vector<NpcRecord>& now);
// Whether a living gang stands otherwise than known has it: this visit
// moved or fought it since.
bool GangsChangedSince(const Game& g, const std::vector<NpcRecord>& known);
// The living gangs as they stand, each at its record.
void NoteLivingGangs(const Game& g, std::vector<NpcRecord>& into);
// While others play the world too: each living gang that this visit moved
// or fought since the disk was as known is written, and known follows.
void WriteChangedGangs(Game& g, std::vector<NpcRecord>& known);

// GangStep itself is declared with the other turn steps (turn_steps.h).
// The gang in the caller's city attacks him if it is of the other side.
void GangAmbush(Game& g);
// What one living gang does in a step: attack the caller, or drift one city
// toward him, fighting an enemy gang in its way or raiding the city it reaches.
void GangTurn(Game& g, GangNode& gang);
// The raid on the target city, which no living gang holds.
void GangRaid(Game& g, GangNode& gang, int16_t target);
// The first living gang in the city, bucket 0 to 4, each from its head.
GangNode* FindGangInCity(Game& g, int16_t city);
// Writes the dead gangs of the bucket to npc.dat and drops them; the living
// ones stay, in reverse order.
void PurgeDeadGangs(Game& g, int bucket);

// The fight between the caller and the gang in his city, to the end: the
// F command and every gang attack. True when there was a gang and it was
// wiped out (a caller who is wiped out never comes back from here).
bool FightGang(Game& g, std::string_view title, std::string_view secondLine);
// Ends the visit when the caller has nothing left: destroyed by the gang,
// the scoreboard written, the visit ended (EndVisit).
void CheckAnnihilated(Game& g, const GangNode& gang);
// The line naming the first living gang in the caller's city, if any.
void ShowGangInCity(Game& g);

}  // namespace gravlok
