#include "game/casualties.h"

#include <cstdlib>
#include <string>

#include "door/terminal.h"
#include "files/casualty_records.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/missions_store.h"
#include "game/game.h"

namespace gravlok {

void CollectBounty(Game& g, int32_t moneyTaken, int16_t henchmenLost, int16_t motorcyclesLost, int16_t carsLost,
                   int16_t eighteenWheelersLost) {
  int32_t bounty = 2 * int32_t{henchmenLost} + 17 * int32_t{motorcyclesLost} + 50 * int32_t{carsLost} +
                   125 * int32_t{eighteenWheelersLost} + moneyTaken / 5;
  PlayerRecord& p = g.CurrentPlayer;
  // Wide enough for any Money a damaged record may hold.
  int64_t room = int64_t{kMoneyCeiling} - p.Money;
  if (bounty > room) {
    WriteLine(g, "Bounty collected exceeds your carrying capacity.  Excess lost.");
    bounty = static_cast<int32_t>(room);
  }
  if (bounty > 0) {
    p.Money += bounty;
    WriteLine(g, "You collected $" + std::to_string(bounty) + " bounty");
  }
}

void ReleaseCities(Game& g, PlayerRecord& victim) { ReleaseCities(*g.MapFile, victim); }

void DestroyCarriedMissions(Game& g, int16_t eighteenWheelersBefore, int16_t sender, PlayerRecord& victim) {
  bool current = &victim == &g.CurrentPlayer;
  int lost = eighteenWheelersBefore - victim.EighteenWheelers;
  int toDestroy = 0;
  // Each lost wheeler carried one of the victim's missions with the chance
  // of a mission per wheeler he had.
  for (int i = 0; i < lost; ++i)
    if (g.Sys.random.Draw(eighteenWheelersBefore) < victim.MissionCount) ++toDestroy;
  if (toDestroy > victim.MissionCount) toDestroy = victim.MissionCount;
  if (toDestroy <= 0) return;

  const int16_t oldChain = victim.FirstMission;
  MissionList missions = current ? std::move(g.CarriedMissions) : ReadMissionChain(*g.CourierFile, oldChain);
  for (int n = 0; n < toDestroy; ++n) {
    int r = g.Sys.random.Draw(victim.MissionCount);
    victim.MissionCount = static_cast<int16_t>(victim.MissionCount - 1);
    int32_t moneyLeft = victim.Money;
    // The survivors go onto a new list in the order met, which reverses them.
    MissionList kept;
    int position = 0;
    for (const CourierRecord& mission : missions) {
      if (position++ == r) {
        moneyLeft -= std::abs(MissionValue(mission) / 3);
        victim.Alignment = static_cast<int16_t>(victim.Alignment - mission.Level);
      } else {
        kept.push_front(mission);
      }
    }
    missions = std::move(kept);
    if (moneyLeft < 0) moneyLeft = 0;
    std::string text = "   You lose $" + std::to_string(victim.Money - moneyLeft) + " from destroyed courrier missions";
    if (current) {
      WriteLine(g, text);
    } else {
      PostMessage(*g.MessageFile, g.Sys.clock.Today(), victim.PlayerNo, sender, text);
    }
    victim.Money = moneyLeft;
  }
  if (current) {
    g.CarriedMissions = std::move(missions);
  } else {
    // The new chain, the record naming it, then the old chain freed: a kill
    // in between leaks records and loses no mission.
    victim.FirstMission = SaveCarriedMissions(*g.CourierFile, missions);
    WritePlayer(*g.PlayerFile, victim);
    FreeMissionChain(*g.CourierFile, oldChain);
  }
}

void MarkPlayerDestroyed(Game& g, PlayerRecord& victim, std::string_view destroyerName) {
  if (&victim == &g.CurrentPlayer) {
    g.CarriedMissions.clear();
  } else {
    // Freed once his record no longer names them.
    if (victim.FirstMission != 0) g.ChainsToFree.push_back(victim.FirstMission);
    victim.FirstMission = 0;
  }
  MarkDestroyed(*g.MapFile, victim, destroyerName);
}

void WriteVictim(Game& g, const PlayerRecord& victim) {
  WritePlayer(*g.PlayerFile, victim);
  for (int16_t first : g.ChainsToFree) FreeMissionChain(*g.CourierFile, first);
  g.ChainsToFree.clear();
}

bool SameSide(int16_t a, int16_t b) { return (a >= 0) == (b >= 0); }

int16_t AlignmentAfterDestroyingPlayer(int16_t alignment, int16_t victimAlignment) {
  if (SameSide(alignment, victimAlignment)) return static_cast<int16_t>(alignment / 2);
  return static_cast<int16_t>(alignment - victimAlignment / 10);
}

int16_t AlignmentAfterCityDefence(int16_t alignment, int16_t defenderAlignment) {
  return SameSide(alignment, defenderAlignment) ? static_cast<int16_t>(alignment / 2) : alignment;
}

int16_t AlignmentAfterGangFight(int16_t alignment, int16_t gangSide, int16_t strengthLost) {
  bool ownSide = (alignment >= 0) == (gangSide == 1);
  if (ownSide) return static_cast<int16_t>(alignment / 2);
  if (gangSide == 0) return static_cast<int16_t>(alignment + strengthLost / 3);
  return static_cast<int16_t>(alignment - strengthLost / 3);
}

}  // namespace gravlok
