// A gang reaching a city no living gang holds: it raids the defence force
// of a player of the other side, or walks into an open city and falls on
// the caller or on a parked player of the other side.
#include <array>
#include <string>

#include "door/terminal.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/occupants.h"
#include "game/battle.h"
#include "game/casualties.h"
#include "game/game.h"
#include "game/gangs.h"

namespace gravlok {

namespace {

constexpr int16_t kGangSender = -1;

void RaidDefendedCity(Game& g, GangNode& gang, CityRecord& city) {
  PlayerRecord& p = g.CurrentPlayer;
  PlayerRecord defender = ReadPlayer(*g.PlayerFile, city.Defender);
  // The side on file counts, also for the caller himself.
  if (SideOf(defender.Alignment) == gang.Side) return;

  const std::array<int16_t, 3> before = {city.DefenseHenchmen, city.DefenseMotorcycles, city.DefenseCars};
  int16_t none = 0;
  ResolveBattle(g.Sys.random, city.DefenseHenchmen, city.DefenseMotorcycles, city.DefenseCars, none, gang.Strength, 1,
                'K');
  const std::array<int16_t, 3> after = {city.DefenseHenchmen, city.DefenseMotorcycles, city.DefenseCars};
  if (after == before) return;

  bool callerDefends = city.Defender == p.PlayerNo;
  constexpr const char* kWords[3] = {" henchmen defending city ", " motorcycles defending city ",
                                     " cars defending city "};
  for (size_t t = 0; t < 3; ++t) {
    if (after[t] >= before[t]) continue;
    std::string text = gang.Name + " destroyed " + std::to_string(before[t] - after[t]) + kWords[t];
    if (callerDefends) {
      WriteLabeledNumber(g, text, city.CityNo);
    } else {
      PostMessage(*g.MessageFile, g.Sys.clock.Today(), city.Defender, kGangSender, text + std::to_string(city.CityNo));
    }
  }
  if (city.DefenseHenchmen == 0 && city.DefenseMotorcycles == 0 && city.DefenseCars == 0) {
    const char* gone = "The scum destroyed your defense forces completely";
    if (callerDefends) {
      WriteLine(g, gone);
    } else {
      PostMessage(*g.MessageFile, g.Sys.clock.Today(), city.Defender, kGangSender, gone);
    }
    city.Defender = -1;
  }
  WriteCity(*g.MapFile, city);
  if (city.CityNo == p.City) g.CurrentCity = city;

  // His deployed totals count what stands in his cities, so what the gang
  // destroyed comes off them, as in an assault by a player.
  PlayerRecord& holder = callerDefends ? p : defender;
  holder.DeployedHenchmen = static_cast<int16_t>(holder.DeployedHenchmen - (before[0] - after[0]));
  holder.DeployedMotorcycles = static_cast<int16_t>(holder.DeployedMotorcycles - (before[1] - after[1]));
  holder.DeployedCars = static_cast<int16_t>(holder.DeployedCars - (before[2] - after[2]));
  if (!callerDefends) WritePlayer(*g.PlayerFile, defender);
}

void RaidOpenCity(Game& g, GangNode& gang, int16_t target, const CityRecord& city) {
  PlayerRecord& p = g.CurrentPlayer;
  gang.City = target;
  if (target == p.City && gang.Side != SideOf(p.Alignment)) {
    FightGang(g, gang.Name + " attack you", "");
    return;
  }
  if (city.OccupantHead == 0) return;

  // The first parked player of the other side is the victim; the walk
  // stops at him.
  PlayerRecord victim;
  bool found = false;
  OccupantWalk walk(*g.JoinFile, city.OccupantHead);
  for (int16_t player; !found && walk.Next(player);) {
    PlayerRecord parked = ReadPlayer(*g.PlayerFile, player);
    if (SideOf(parked.Alignment) == gang.Side) continue;
    victim = parked;
    found = true;
  }
  if (!found) return;

  const std::array<int16_t, 4> before = {victim.Henchmen, victim.Motorcycles, victim.Cars, victim.EighteenWheelers};
  ResolveBattle(g.Sys.random, victim.Henchmen, victim.Motorcycles, victim.Cars, victim.EighteenWheelers,
                gang.Strength, 1, 'K');
  const std::array<int16_t, 4> after = {victim.Henchmen, victim.Motorcycles, victim.Cars, victim.EighteenWheelers};

  if (after == std::array<int16_t, 4>{}) {
    bool here = victim.City == p.City;
    if (here) WriteCity(*g.MapFile, g.CurrentCity);
    RemoveOccupant(*g.MapFile, *g.JoinFile, victim.City, victim.PlayerNo);
    if (here) g.CurrentCity = ReadCity(*g.MapFile, p.City);
    // His missions and cities go; he learns who did it at his next login.
    MarkPlayerDestroyed(g, victim, gang.Name);
    g.CurrentCity = ReadCity(*g.MapFile, p.City);
    WriteVictim(g, victim);
    return;
  }
  if (after == before) return;

  constexpr const char* kWords[4] = {" henchmen", " motorcycles", " cars", " eighteen wheelers"};
  for (size_t t = 0; t < 4; ++t)
    if (after[t] < before[t])
      PostMessage(*g.MessageFile, g.Sys.clock.Today(), victim.PlayerNo, kGangSender,
                  gang.Name + " destroyed " + std::to_string(before[t] - after[t]) + kWords[t]);
  WritePlayer(*g.PlayerFile, victim);
  if (after[3] < before[3]) DestroyCarriedMissions(g, before[3], kGangSender, victim);
}

}  // namespace

void GangRaid(Game& g, GangNode& gang, int16_t target) {
  CityRecord city = ReadCity(*g.MapFile, target);
  if (city.Defender >= 0) {
    RaidDefendedCity(g, gang, city);
  } else {
    RaidOpenCity(g, gang, target, city);
  }
}

}  // namespace gravlok
