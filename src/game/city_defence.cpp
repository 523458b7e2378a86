#include "game/city_defence.h"

#include <optional>
#include <string>

#include "door/terminal.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "game/battle.h"
#include "game/casualties.h"
#include "game/dialogue.h"
#include "game/game.h"
#include "game/views.h"

namespace gravlok {

namespace {

bool Undefended(const CityRecord& c) {
  return c.DefenseHenchmen == 0 && c.DefenseMotorcycles == 0 && c.DefenseCars == 0;
}

// Indexed by attack type - 1.
constexpr const char* kAttackWords[3] = {"henchmen", "motorcycles", "cars"};

std::string Answer(Game& g) {
  std::string answer = ReadDialogueAnswer(g, true);
  NewLine(g);
  return answer;
}

}  // namespace

void AssaultCity(Game& g, CityRecord& city) {
  PlayerRecord& p = g.CurrentPlayer;
  WriteLabeledNumber(g, "Henchmen defending    ", city.DefenseHenchmen);
  WriteLabeledNumber(g, "Motorcycles defending ", city.DefenseMotorcycles);
  WriteLabeledNumber(g, "Cars defending        ", city.DefenseCars);
  NewLine(g);
  WriteLine(g, "You have:");
  WriteLabeledNumber(g, "  1) Henchmen    ", p.Henchmen);
  WriteLabeledNumber(g, "  2) Motorcycles ", p.Motorcycles);
  WriteLabeledNumber(g, "  3) Cars        ", p.Cars);
  NewLine(g);

  WriteText(g, "Enter attack type [None] ");
  std::optional<int16_t> type = ParseNumber(Answer(g));
  if (!type || *type < 1 || *type > 3) return;
  int16_t& count = *type == 1 ? p.Henchmen : *type == 2 ? p.Motorcycles : p.Cars;
  int16_t available = count;
  const char* word = kAttackWords[*type - 1];

  WriteText(g, std::string("Enter amount of ") + word + " to attack with [0] ");
  std::optional<int16_t> amount = ParseNumber(Answer(g));
  if (!amount || *amount < 1 || *amount > available) return;

  WriteLine(g, "Enter attack mode :");
  WriteLine(g, "  <C>onservative");
  WriteLine(g, "  <K>amakazi");
  WriteText(g, "Enter [C,K, or return to quit] ");
  char mode = FirstLetter(Answer(g));
  if (mode != 'C' && mode != 'K') return;

  const int16_t henchmenBefore = city.DefenseHenchmen;
  const int16_t motorcyclesBefore = city.DefenseMotorcycles;
  const int16_t carsBefore = city.DefenseCars;
  int16_t attackers = *amount;
  int16_t noWheelers = 0;  // a defence force never holds eighteen wheelers
  count = static_cast<int16_t>(count - attackers);
  ResolveBattle(g.Sys.random, city.DefenseHenchmen, city.DefenseMotorcycles, city.DefenseCars, noWheelers, attackers,
                *type, mode);
  count = static_cast<int16_t>(count + attackers);

  NewLine(g);
  WriteLine(g, "You DESTROYED :");
  const int16_t henchmenLost = static_cast<int16_t>(henchmenBefore - city.DefenseHenchmen);
  const int16_t motorcyclesLost = static_cast<int16_t>(motorcyclesBefore - city.DefenseMotorcycles);
  const int16_t carsLost = static_cast<int16_t>(carsBefore - city.DefenseCars);
  if (henchmenLost == 0 && motorcyclesLost == 0 && carsLost == 0) {
    WriteLine(g, "NOTHING");
  } else {
    if (henchmenLost > 0) WriteLabeledNumber(g, "   Henchmen    : ", henchmenLost);
    if (motorcyclesLost > 0) WriteLabeledNumber(g, "   Motorcycles : ", motorcyclesLost);
    if (carsLost > 0) WriteLabeledNumber(g, "   Cars        : ", carsLost);
    PlayerRecord defender = ReadPlayer(*g.PlayerFile, city.Defender);
    p.Alignment = AlignmentAfterCityDefence(p.Alignment, defender.Alignment);
    defender.DeployedHenchmen = static_cast<int16_t>(defender.DeployedHenchmen - henchmenLost);
    defender.DeployedMotorcycles = static_cast<int16_t>(defender.DeployedMotorcycles - motorcyclesLost);
    defender.DeployedCars = static_cast<int16_t>(defender.DeployedCars - carsLost);
    WritePlayer(*g.PlayerFile, defender);
    if (Undefended(city)) city.Defender = -1;
    WriteCity(*g.MapFile, city);
  }

  WriteLine(g, "You lost " + std::to_string(available - count) + " " + word);
  if (Undefended(city)) {
    g.CurrentCity = city;
    WriteLine(g, "You enter the city");
    p.City = city.CityNo;
  }
}

void EnterCity(Game& g, int16_t city) {
  PlayerRecord& p = g.CurrentPlayer;
  CityRecord record = ReadCity(*g.MapFile, city);
  p.TurnsLeft = static_cast<int16_t>(p.TurnsLeft - 1);
  if (record.Defender == p.PlayerNo || Undefended(record)) {
    p.City = city;
    g.CurrentCity = record;
    ShowCityView(g, city);
    return;
  }

  const int16_t henchmenBefore = record.DefenseHenchmen;
  const int16_t motorcyclesBefore = record.DefenseMotorcycles;
  const int16_t carsBefore = record.DefenseCars;
  const PlayerRecord defender = ReadPlayer(*g.PlayerFile, record.Defender);

  bool retreated = false;
  do {
    WriteText(g, "City defended by : ");
    WriteLine(g, std::string(AlignmentMark(defender.Alignment)) + " " + defender.Alias);
    WriteLine(g, "You must destroy the defense force before you can enter");
    WriteText(g, "Command [A,R,?] ");
    std::string answer = Answer(g);
    // No answer can come (time, inactivity, the line): as if he retreated,
    // so the dialogue ends instead of asking for ever.
    char letter = g.InputCutShort ? 'R' : FirstLetter(answer);
    if (letter == 'A') {
      AssaultCity(g, record);
      if (g.InputCutShort) retreated = true;
    } else if (letter == 'R') {
      retreated = true;
    } else {
      NewLine(g);
      WriteLine(g, "<A>ttack");
      WriteLine(g, "<R>etreat");
      NewLine(g);
    }
    NewLine(g);
  } while (!Undefended(record) && !retreated);

  if (!retreated) ShowCityView(g, p.City);

  const int16_t henchmenLost = static_cast<int16_t>(henchmenBefore - record.DefenseHenchmen);
  const int16_t motorcyclesLost = static_cast<int16_t>(motorcyclesBefore - record.DefenseMotorcycles);
  const int16_t carsLost = static_cast<int16_t>(carsBefore - record.DefenseCars);
  if (henchmenLost == 0 && motorcyclesLost == 0 && carsLost == 0) return;
  CollectBounty(g, 0, henchmenLost, motorcyclesLost, carsLost, 0);
  auto post = [&](int16_t lost, const char* word) {
    if (lost != 0)
      PostMessage(*g.MessageFile, g.Sys.clock.Today(), defender.PlayerNo, p.PlayerNo,
                  p.Alias + " destroyed " + std::to_string(lost) + " " + word + " defending city " +
                      std::to_string(record.CityNo));
  };
  post(henchmenLost, "Henchman");
  post(motorcyclesLost, "Motorcycles");
  post(carsLost, "Cars");
  if (Undefended(record))
    PostMessage(*g.MessageFile, g.Sys.clock.Today(), defender.PlayerNo, p.PlayerNo,
                "--> " + p.Alias + " destroyed your defense force completely!");
}

}  // namespace gravlok
