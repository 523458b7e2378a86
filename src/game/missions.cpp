#include "game/missions.h"

#include <algorithm>
#include <limits>
#include <string>

#include "door/terminal.h"
#include "files/missions_store.h"
#include "game/casualties.h"
#include "game/game.h"
#include "game/mission_offers.h"

namespace gravlok {

int16_t LateCharge(const CourierRecord& mission) {
  // Offers are made with at least 3 turns; a record naming none (a damaged
  // file) is charged as if it allowed one rather than dividing by zero.
  int32_t allowed = mission.TurnsAllowed != 0 ? mission.TurnsAllowed : 1;
  int32_t charge = MissionValue(mission) / allowed * mission.TurnsRemaining;
  return static_cast<int16_t>(charge);
}

void ListCarriedMissions(Game& g) {
  if (g.CarriedMissions.empty()) {
    WriteLine(g, "You are not carrying any courier missions.");
    return;
  }
  WriteMissionHeader(g);
  for (const CourierRecord& mission : g.CarriedMissions) WriteMissionLine(g, mission);
}

void MissionStep(Game& g) {
  if (g.CarriedMissions.empty()) return;
  // Tested before the countdown: a mission found at its destination with 0
  // turns left is still on time.
  MissionList kept;
  while (!g.CarriedMissions.empty()) {
    CourierRecord mission = g.CarriedMissions.front();
    g.CarriedMissions.pop_front();
    if (mission.Destination != g.CurrentPlayer.City && mission.TurnsRemaining > -(mission.TurnsAllowed / 3)) {
      --mission.TurnsRemaining;
      kept.push_back(mission);
    } else {
      CloseMission(g, mission);
    }
  }
  g.CarriedMissions = std::move(kept);
}

void CloseMission(Game& g, const CourierRecord& mission) {
  PlayerRecord& p = g.CurrentPlayer;
  NewLine(g);
  WriteText(g, "You ");
  int64_t amount;
  int32_t alignmentChange;
  if (mission.TurnsRemaining < 0) {
    amount = LateCharge(mission);
    if (-amount > p.Money) amount = -static_cast<int64_t>(p.Money);  // never below nothing
    WriteText(g, "lose ");
    WriteLine(g, std::to_string(-amount) + " for not completing a mission on time");
    alignmentChange = -mission.Level;
  } else {
    amount = MissionValue(mission);
    if (p.Money + amount > kMoneyCeiling) amount = kMoneyCeiling - static_cast<int64_t>(p.Money);
    WriteText(g, "gain ");
    WriteLine(g, std::to_string(amount) + " for completing the mission");
    alignmentChange = mission.Level;
  }
  p.Money = static_cast<int32_t>(p.Money + amount);
  // Held at the ends of the 16-bit field rather than wrapping to the other side.
  int32_t alignment = std::clamp<int32_t>(p.Alignment + alignmentChange, std::numeric_limits<int16_t>::min(),
                                          std::numeric_limits<int16_t>::max());
  p.Alignment = static_cast<int16_t>(alignment);
  p.MissionCount = static_cast<int16_t>(p.MissionCount - 1);
}

}  // namespace gravlok
