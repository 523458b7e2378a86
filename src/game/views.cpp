#include "game/views.h"

#include <cstdint>
#include <string>

#include "door/terminal.h"
#include "files/occupants.h"
#include "files/player_file.h"
#include "game/game.h"
#include "game/gangs.h"
#include "platform/number_text.h"

namespace gravlok {

// ---------------------------------------------------------------------------
// Player information


void ShowPlayerInfo(Game& g) {
  const PlayerRecord& p = g.CurrentPlayer;
  NewLine(g);
  WriteLine(g, "Name              : " + p.Alias);
  WriteText(g, "Alignment         : ");
  int marks = AlignmentLevel(p.Alignment);
  if (marks < 0) marks = -marks;
  for (int i = 0; i < marks; ++i) WriteText(g, AlignmentMark(p.Alignment));
  NewLine(g);
  WriteLabeledNumber(g, "City              : ", p.City);
  WriteLabeledNumber(g, "Henchmen          : ", p.Henchmen);
  WriteLabeledNumber(g, "Motorcycles       : ", p.Motorcycles);
  WriteLabeledNumber(g, "Cars              : ", p.Cars);
  WriteLabeledNumber(g, "Eighteen Wheelers : ", p.EighteenWheelers);
  WriteLine(g, "Money             $ " + std::to_string(p.Money));
  WriteLabeledNumber(g, "Turns Left        : ", p.TurnsLeft);
}

// ---------------------------------------------------------------------------
// City view

void ShowCityHeader(Game& g, CityRecord record) {
  NewLine(g);
  WriteLabeledNumber(g, "City Number    : ", record.CityNo);
  WriteText(g, "Roads Lead To  : ");
  const int16_t roads[] = {record.RoadC, record.RoadA, record.RoadB, record.RoadD};
  constexpr int kSlots = 4;
  for (int i = 0; i < kSlots; ++i) {
    if (roads[i] == -1) continue;
    WriteText(g, std::to_string(roads[i]));
    for (int later = i + 1; later < kSlots; ++later) {
      if (roads[later] != -1) {
        WriteText(g, ", ");
        break;
      }
    }
  }
  NewLine(g);
}

void ShowCityView(Game& g, int16_t city) {
  CityRecord record = ReadCity(*g.MapFile, city);
  if (city == g.CurrentPlayer.City) g.CurrentCity = record;
  ShowCityHeader(g, record);

  if (record.OccupantHead > 0) {
    WriteLine(g, "Other Vehicles :");
    ForEachOccupant(*g.JoinFile, record.OccupantHead, [&g](int16_t player) {
      PlayerRecord other = ReadPlayer(*g.PlayerFile, player);
      WriteLine(g, std::string(AlignmentMark(other.Alignment)) + "   " + other.Alias);
    });
  }

  if (record.DefenseHenchmen > 0 || record.DefenseMotorcycles > 0 || record.DefenseCars > 0) {
    WriteText(g, "Defense Forces Left By : ");
    PlayerRecord defender = ReadPlayer(*g.PlayerFile, record.Defender);
    WriteLine(g, std::string(AlignmentMark(defender.Alignment)) + " " + defender.Alias);
    WriteLabeledNumber(g, "    Henchmen          ", record.DefenseHenchmen);
    WriteLabeledNumber(g, "    Motorcycles       ", record.DefenseMotorcycles);
    WriteLabeledNumber(g, "    Cars              ", record.DefenseCars);
  }

  NewLine(g);
  // Always the caller's own city, whichever city was shown.
  ShowGangInCity(g);
}

// ---------------------------------------------------------------------------
// Players in city (P)

void ListPlayersInCity(Game& g) {
  if (g.CurrentCity.OccupantHead <= 0) return;
  WriteLine(g, "  Player                        | Henchmen | Mtrcy | Cars  | 18 Wlrs |");
  WriteLine(g, "--------------------------------|----------|-------|-------|---------|");
  ForEachOccupant(*g.JoinFile, g.CurrentCity.OccupantHead, [&g](int16_t player) {
    constexpr int kAliasColumn = 30;
    PlayerRecord other = ReadPlayer(*g.PlayerFile, player);
    WriteText(g, std::string(AlignmentMark(other.Alignment)) + " " + other.Alias);
    int padding = kAliasColumn - static_cast<int>(other.Alias.size());
    if (padding > 0) WriteText(g, std::string(static_cast<size_t>(padding), ' '));
    WriteLine(g, "| " + RightAligned(other.Henchmen, 8) + " | " + RightAligned(other.Motorcycles, 5) + " | " +
                     RightAligned(other.Cars, 5) + " | " + RightAligned(other.EighteenWheelers, 7) + " |");
  });
}

}  // namespace gravlok
