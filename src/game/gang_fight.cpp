// The caller against the gang in his city.
#include <string>

#include "door/terminal.h"
#include "game/battle.h"
#include "game/caller_store.h"
#include "game/casualties.h"
#include "game/game.h"
#include "game/gangs.h"
#include "game/scoreboard_view.h"
#include "platform/exit.h"

namespace gravlok {

namespace {

bool HasNothing(const PlayerRecord& p) {
  return p.Henchmen <= 0 && p.Motorcycles <= 0 && p.Cars <= 0 && p.EighteenWheelers <= 0;
}

// Drops the dead gangs of the gang's bucket now, or at the end of the gang
// step that is walking that bucket.
void RemoveIfDead(Game& g, const GangNode& gang) {
  if (gang.Strength > 0) return;
  int bucket = gang.RecordNo / kGangsPerBucket;
  if (g.GangWalkState.Bucket == bucket) {
    g.GangWalkState.DeadNoted = true;
  } else {
    PurgeDeadGangs(g, bucket);
  }
}

}  // namespace

void CheckAnnihilated(Game& g, const GangNode& gang) {
  PlayerRecord& p = g.CurrentPlayer;
  if (!HasNothing(p)) return;
  MarkPlayerDestroyed(g, p, gang.Name);
  // His cities are released on disk already: his record follows at once,
  // not after the scoreboard, so a visit killed meanwhile leaves him
  // destroyed rather than alive with totals his cities no longer hold.
  SaveCurrentPlayer(g);
  WriteLine(g, "The scum anhilated you");
  WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, 10, true);
  g.EndReason = "wiped out by " + gang.Name;
  throw EndVisit{};
}

bool FightGang(Game& g, std::string_view title, std::string_view secondLine) {
  NewLine(g);
  WriteLine(g, title);
  PlayerRecord& p = g.CurrentPlayer;
  GangNode* found = FindGangInCity(g, p.City);
  if (!found) return false;
  GangNode& gang = *found;
  WriteLine(g, secondLine);
  CheckAnnihilated(g, gang);

  const int16_t henchmen = p.Henchmen, motorcycles = p.Motorcycles, cars = p.Cars, wheelers = p.EighteenWheelers;
  const int16_t strength = gang.Strength;
  // The gang attacks as henchmen, whoever started the fight, to the end.
  ResolveBattle(g.Sys.random, p.Henchmen, p.Motorcycles, p.Cars, p.EighteenWheelers, gang.Strength, 1, 'K');
  CheckAnnihilated(g, gang);

  WriteLine(g, "You destroyed");
  bool wipedOut = gang.Strength <= 0;
  if (gang.Strength == strength) {
    WriteLine(g, "Nothing");
  } else {
    int16_t lost = static_cast<int16_t>(strength - gang.Strength);
    WriteLabeledNumber(g, "Motorcycles ", lost);
    bool ownSide = gang.Side == SideOf(p.Alignment);
    p.Alignment = AlignmentAfterGangFight(p.Alignment, gang.Side, lost);
    // Its fighters are paid for as motorcycles, and only when they were enemies.
    if (!ownSide) CollectBounty(g, 0, 0, lost, 0, 0);
    RemoveIfDead(g, gang);  // gang may be gone from here on
  }

  NewLine(g);
  WriteLine(g, "You lost");
  if (p.Henchmen == henchmen && p.Motorcycles == motorcycles && p.Cars == cars && p.EighteenWheelers == wheelers) {
    WriteLine(g, "Nothing");
    return wipedOut;
  }
  if (p.Henchmen < henchmen) WriteLabeledNumber(g, "Henchmen ", static_cast<int16_t>(henchmen - p.Henchmen));
  if (p.Motorcycles < motorcycles)
    WriteLabeledNumber(g, "Motorcycles ", static_cast<int16_t>(motorcycles - p.Motorcycles));
  if (p.Cars < cars) WriteLabeledNumber(g, "Cars ", static_cast<int16_t>(cars - p.Cars));
  if (p.EighteenWheelers < wheelers) {
    WriteLabeledNumber(g, "Eighteen wheelers ", static_cast<int16_t>(wheelers - p.EighteenWheelers));
    DestroyCarriedMissions(g, wheelers, -1, p);
  }
  return wipedOut;
}

void ShowGangInCity(Game& g) {
  if (const GangNode* gang = FindGangInCity(g, g.CurrentPlayer.City))
    WriteLabeledNumber(g, gang->Name + " of strength ", gang->Strength);
}

}  // namespace gravlok
