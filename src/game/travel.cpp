#include "game/travel.h"

#include <optional>
#include <string>

#include "door/terminal.h"
#include "files/map_file.h"
#include "game/game.h"
#include "game/views.h"
#include "platform/number_text.h"

namespace gravlok {

// ---------------------------------------------------------------------------
// Goto city (G)

void GotoCommand(Game& g) {
  NewLine(g);
  WriteLine(g, "[ Goto City ]");
  if (g.CurrentPlayer.TurnsLeft <= 0) {
    WriteLine(g, "Not enough turns left");
    return;
  }
  WriteText(g, "Enter destination [None] ");
  std::string answer = ReadInput(g, true);
  NewLine(g);
  std::optional<int16_t> target = ParseNumber(answer);
  if (target && *target >= 1 && *target <= kCityCount) GotoWalk(g, *target);
}

void GotoWalk(Game& g, int16_t target) {
  PlayerRecord& p = g.CurrentPlayer;
  int16_t rowDistance = static_cast<int16_t>((target - 1) / kGridSide - (p.City - 1) / kGridSide);
  int16_t columnDistance = static_cast<int16_t>((target - 1) % kGridSide - (p.City - 1) % kGridSide);
  int16_t rowDirection = rowDistance < 0 ? -1 : 1;
  int16_t columnDirection = columnDistance < 0 ? -1 : 1;
  bool stop = false;
  while ((rowDistance != 0 || columnDistance != 0) && p.TurnsLeft > 0 && !stop) {
    int r = g.Sys.random.Draw(17);
    if (r % 2 == 0 && rowDistance != 0) {
      stop = GotoStep(g, rowDistance, static_cast<int16_t>(rowDirection * kGridSide), rowDirection);
    } else if (columnDistance != 0) {
      stop = GotoStep(g, columnDistance, columnDirection, columnDirection);
    }
    // An odd draw with only rows left takes no step; the next pass draws again.
  }
}

bool GotoStep(Game& g, int16_t& remaining, int16_t offset, int16_t step) {
  PlayerRecord& p = g.CurrentPlayer;
  int16_t next = static_cast<int16_t>(p.City + offset);
  CityRecord record = ReadCity(*g.MapFile, next);
  if (record.Defender != -1 && record.Defender != p.PlayerNo) {
    NewLine(g);
    WriteText(g, "City " + std::to_string(next) + " is occupied");
    return true;
  }
  p.City = next;
  g.CurrentCity = record;
  remaining = static_cast<int16_t>(remaining - step);
  WriteText(g, "Entering city [" + RightAligned(next, 4) + "] ...");
  WriteText(g, "\r");  // the next step's line overwrites this one
  p.TurnsLeft = static_cast<int16_t>(p.TurnsLeft - 1);
  g.Steps.MissionStep(g);
  g.Steps.GangStep(g);
  return false;
}

// ---------------------------------------------------------------------------
// City information (C)

namespace {

constexpr int32_t kCityInfoPrice = 100;

}  // namespace

void CityInfoCommand(Game& g) {
  PlayerRecord& p = g.CurrentPlayer;
  do {
    NewLine(g);
    if (p.Money < kCityInfoPrice) {
      WriteLine(g, "City info costs $100");
      WriteLine(g, "You do not have $100");
      NewLine(g);
      return;
    }
    WriteText(g, "Which city? ");
    std::string answer = ReadInput(g, true);
    NewLine(g);
    std::optional<int16_t> city = ParseNumber(answer);
    if (!city) return;  // empty or not a number
    if (*city < 1 || *city > kCityCount) {
      WriteLine(g, "Cities number from 1 to 1600");
      NewLine(g);
      return;
    }
    WriteText(g, "Info costs $100. Do you want info? ");
    if (FirstLetter(ReadInput(g, true)) != 'Y') return;
    p.Money -= kCityInfoPrice;
    CityRecord record = ReadCity(*g.MapFile, *city);
    bool undefended = record.DefenseHenchmen <= 0 && record.DefenseMotorcycles <= 0 && record.DefenseCars <= 0;
    if (record.Defender == p.PlayerNo || undefended) {
      ShowCityView(g, *city);
    } else {
      WriteLine(g, "Attempt failed");
    }
  } while (p.Money >= kCityInfoPrice);
}

}  // namespace gravlok
