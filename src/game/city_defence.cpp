#include "game/city_defence.h"

#include <optional>
#include <string>

#include "door/terminal.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "game/battle.h"
#include "game/caller_store.h"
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

// The defence force a caller at the gate faces, and its counts when he
// came: what it lost since is what he destroyed.
struct Gate {
  CityRecord record;
  PlayerRecord defender;
  int16_t henchmenBefore = 0;
  int16_t motorcyclesBefore = 0;
  int16_t carsBefore = 0;
};

void CountFrom(Gate& gate) {
  gate.henchmenBefore = gate.record.DefenseHenchmen;
  gate.motorcyclesBefore = gate.record.DefenseMotorcycles;
  gate.carsBefore = gate.record.DefenseCars;
}

// Bounty for what he destroyed of the force, and the defender told.
void SettleGate(Game& g, const Gate& gate) {
  const PlayerRecord& p = g.CurrentPlayer;
  const CityRecord& record = gate.record;
  const int16_t henchmenLost = static_cast<int16_t>(gate.henchmenBefore - record.DefenseHenchmen);
  const int16_t motorcyclesLost = static_cast<int16_t>(gate.motorcyclesBefore - record.DefenseMotorcycles);
  const int16_t carsLost = static_cast<int16_t>(gate.carsBefore - record.DefenseCars);
  if (henchmenLost == 0 && motorcyclesLost == 0 && carsLost == 0) return;
  CollectBounty(g, 0, henchmenLost, motorcyclesLost, carsLost, 0);
  auto post = [&](int16_t lost, const char* word) {
    if (lost != 0)
      PostMessage(*g.MessageFile, g.Sys.clock.Today(), gate.defender.PlayerNo, p.PlayerNo,
                  p.Alias + " destroyed " + std::to_string(lost) + " " + word + " defending city " +
                      std::to_string(record.CityNo));
  };
  post(henchmenLost, "Henchman");
  post(motorcyclesLost, "Motorcycles");
  post(carsLost, "Cars");
  if (Undefended(record))
    PostMessage(*g.MessageFile, g.Sys.clock.Today(), gate.defender.PlayerNo, p.PlayerNo,
                "--> " + p.Alias + " destroyed your defense force completely!");
}

// What the gate holds once the world is back after an answer.
enum class GateNow { kSame, kNewForce, kOpen };

// After an answer, with the world back: the city as other nodes left it.
// What they changed of the force counts as theirs; a force another player
// now holds is a new one, what was done to the last settled first.
GateNow ReadGateAgain(Game& g, Gate& gate) {
  if (!QuestionsLetWorldGo(g)) return GateNow::kSame;
  CityRecord now = ReadCity(*g.MapFile, gate.record.CityNo);
  if (now.Defender != gate.record.Defender && !Undefended(now)) {
    SettleGate(g, gate);
    gate.record = now;
    gate.defender = ReadPlayer(*g.PlayerFile, now.Defender);
    CountFrom(gate);
    return GateNow::kNewForce;
  }
  gate.henchmenBefore = static_cast<int16_t>(gate.henchmenBefore + now.DefenseHenchmen - gate.record.DefenseHenchmen);
  gate.motorcyclesBefore =
      static_cast<int16_t>(gate.motorcyclesBefore + now.DefenseMotorcycles - gate.record.DefenseMotorcycles);
  gate.carsBefore = static_cast<int16_t>(gate.carsBefore + now.DefenseCars - gate.record.DefenseCars);
  gate.record = now;
  return Undefended(now) ? GateNow::kOpen : GateNow::kSame;
}

// One battle against the force at the gate, read again before it is
// fought. Changes the record in place and writes it; when the force is
// wiped out, moves the caller in. Leaves g.InputCutShort set when it gave
// up for want of an answer.
void AssaultGate(Game& g, Gate& gate) {
  CityRecord& city = gate.record;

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
  // The force as it stands now, and his own units as they are.
  if (ReadGateAgain(g, gate) != GateNow::kSame || *amount > count) return;
  available = count;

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
  // A battle that wrote the defender is whole with the attacker's side of
  // it: a visit stopped at the next question keeps both or neither.
  if (henchmenLost != 0 || motorcyclesLost != 0 || carsLost != 0) SaveCurrentPlayer(g);
}

}  // namespace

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

  Gate gate;
  gate.record = record;
  CountFrom(gate);
  gate.defender = ReadPlayer(*g.PlayerFile, record.Defender);

  bool retreated = false;
  do {
    WriteText(g, "City defended by : ");
    WriteLine(g, std::string(AlignmentMark(gate.defender.Alignment)) + " " + gate.defender.Alias);
    WriteLine(g, "You must destroy the defense force before you can enter");
    WriteText(g, "Command [A,R,?] ");
    std::string answer = Answer(g);
    // No answer can come (time, inactivity, the line): as if he retreated,
    // so the dialogue ends instead of asking for ever.
    char letter = g.InputCutShort ? 'R' : FirstLetter(answer);
    if (letter != 'R' && ReadGateAgain(g, gate) != GateNow::kSame) {
      // Others left the city open while he answered, and he goes in; or
      // another player's force stands there now, which he is shown.
    } else if (letter == 'A') {
      AssaultGate(g, gate);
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
  } while (!Undefended(gate.record) && !retreated);

  if (!retreated) {
    if (p.City != city) {
      p.City = city;
      g.CurrentCity = gate.record;
    }
    ShowCityView(g, p.City);
  }
  SettleGate(g, gate);
}

}  // namespace gravlok
