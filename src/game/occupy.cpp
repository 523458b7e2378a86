#include "game/occupy.h"

#include <algorithm>
#include <optional>
#include <string>

#include "door/terminal.h"
#include "files/map_file.h"
#include "game/dialogue.h"
#include "game/fleet.h"
#include "game/game.h"

namespace gravlok {

namespace {

// One unit type as the dialogue sees it.
struct DefenceType {
  int16_t& fleet;
  int16_t& city;
  int16_t& deployed;
  const char* word;
  const char* currentForce;
};

// The three types the dialogue asks about, in its order.
struct DefenceTypes {
  DefenceTypes(PlayerRecord& p, CityRecord& c)
      : all{DefenceType{p.Henchmen, c.DefenseHenchmen, p.DeployedHenchmen, "Henchman",
                        " henchman currently defending this city."},
            DefenceType{p.Motorcycles, c.DefenseMotorcycles, p.DeployedMotorcycles, "Motorcycles",
                        " motorcycles currently defending the city."},
            DefenceType{p.Cars, c.DefenseCars, p.DeployedCars, "Cars", " cars currently defending the city."}} {}
  DefenceType all[3];
};

// The counts the dialogue moves between his fleet and the city.
constexpr int16_t PlayerRecord::*kMoved[] = {&PlayerRecord::Henchmen,         &PlayerRecord::Motorcycles,
                                             &PlayerRecord::Cars,             &PlayerRecord::DeployedHenchmen,
                                             &PlayerRecord::DeployedMotorcycles, &PlayerRecord::DeployedCars};

// The city's force into his fleet; what does not fit stays in the city and
// stays counted as deployed. True when something did not fit.
bool MergeIntoFleet(PlayerRecord& p, CityRecord& c) {
  p.DeployedHenchmen = static_cast<int16_t>(p.DeployedHenchmen - c.DefenseHenchmen);
  p.DeployedMotorcycles = static_cast<int16_t>(p.DeployedMotorcycles - c.DefenseMotorcycles);
  p.DeployedCars = static_cast<int16_t>(p.DeployedCars - c.DefenseCars);
  c.DefenseHenchmen = static_cast<int16_t>(AddCapped(p.Henchmen, c.DefenseHenchmen));
  c.DefenseCars = static_cast<int16_t>(AddCapped(p.Cars, c.DefenseCars));
  c.DefenseMotorcycles = static_cast<int16_t>(AddCapped(p.Motorcycles, c.DefenseMotorcycles));
  if (c.DefenseHenchmen == 0 && c.DefenseMotorcycles == 0 && c.DefenseCars == 0) return false;
  p.DeployedHenchmen = static_cast<int16_t>(p.DeployedHenchmen + c.DefenseHenchmen);
  p.DeployedMotorcycles = static_cast<int16_t>(p.DeployedMotorcycles + c.DefenseMotorcycles);
  p.DeployedCars = static_cast<int16_t>(p.DeployedCars + c.DefenseCars);
  return true;
}

// An amount, already cut to the overall limit, into the city's force.
void AddToForce(DefenceType& t, int16_t amount) {
  t.deployed = static_cast<int16_t>(t.deployed + amount);
  int overflow = AddCapped(t.city, amount);
  t.fleet = static_cast<int16_t>(t.fleet - amount + overflow);
}

// Another node changed the city while he answered (an assault on it, a
// caller who took it): what the dialogue did so far (the merge, the amounts
// added) is undone from his record, as others left it, and done again on
// the city as it stands now, as if he had come after them. False when the
// city is another player's now.
bool DoAgainOnTheCity(Game& g, const PlayerRecord& before, const PlayerRecord& asked, const int16_t (&added)[3]) {
  PlayerRecord& p = g.CurrentPlayer;
  CityRecord& c = g.CurrentCity;
  for (int16_t PlayerRecord::*f : kMoved) p.*f = static_cast<int16_t>(p.*f - (asked.*f - before.*f));
  if (c.Defender >= 0 && c.Defender != p.PlayerNo) return false;
  MergeIntoFleet(p, c);
  DefenceTypes types(p, c);
  for (size_t k = 0; k < 3; ++k) {
    DefenceType& t = types.all[k];
    int16_t amount = std::min(added[k], t.fleet);
    if (kFleetLimit - t.deployed < amount) amount = static_cast<int16_t>(kFleetLimit - t.deployed);
    if (amount > 0) AddToForce(t, amount);
  }
  return true;
}

}  // namespace

void CapDeployed(Game& g, std::string_view word, int16_t& total, int16_t& amount) {
  if (kFleetLimit - total < amount) {
    WriteLine(g, "You may have a maximum of 32000 " + std::string(word) + " OVERALL acting in defense forces.");
    WriteLine(g, "Excess of " + std::string(word) + " is being returned to your fleet.");
    amount = static_cast<int16_t>(kFleetLimit - total);
    WriteLabeledNumber(g, std::string(word) + " to ADD to defense forces now becomes ", amount);
  }
  total = static_cast<int16_t>(total + amount);
}

void OccupyCommand(Game& g) {
  PlayerRecord& p = g.CurrentPlayer;
  CityRecord& c = g.CurrentCity;
  NewLine(g);
  if (c.Defender >= 0 && c.Defender != p.PlayerNo) {
    WriteLine(g, "City already occupied by another player");
    return;
  }
  // Nothing of the dialogue is written before its end, so a visit stopped
  // inside it loses that command only; his record before it, should the
  // dialogue have to be done again on the city as others leave it.
  const PlayerRecord before = p;
  WriteLine(g, "Merging city defense forces with your fleet...");
  if (MergeIntoFleet(p, c)) {
    WriteLine(g, "You may have a maximum of 32000 of each item in your fleet.");
    WriteLine(g, "Overflow is left in the city defense forces, but it may be moved later.");
    NewLine(g);
  }
  WriteLine(g, "You have:");
  WriteLabeledNumber(g, "    Henchmen          ", p.Henchmen);
  WriteLabeledNumber(g, "    Motorcycles       ", p.Motorcycles);
  WriteLabeledNumber(g, "    Cars              ", p.Cars);
  NewLine(g);

  DefenceTypes types(p, c);
  int16_t added[3] = {0, 0, 0};
  for (size_t k = 0; k < 3; ++k) {
    DefenceType& t = types.all[k];
    if (t.fleet <= 0) continue;
    WriteLine(g, std::to_string(t.city) + t.currentForce);
    WriteText(g, "You have " + std::to_string(t.fleet) + ", add how many? ");
    const uint32_t readAgain = g.CityReadAgain;
    const PlayerRecord asked = p;
    std::string answer = ReadDialogueAnswer(g, false);
    NewLine(g);
    if (g.CityReadAgain != readAgain && !DoAgainOnTheCity(g, before, asked, added)) {
      WriteLine(g, "City already occupied by another player");
      return;
    }
    // No answer can come any more: ask nothing further, keep what was done.
    if (g.InputCutShort) break;
    std::optional<int16_t> n = ParseNumber(answer);
    if (!n || *n < 1 || *n > t.fleet) continue;
    int16_t amount = *n;
    int16_t total = t.deployed;
    CapDeployed(g, t.word, total, amount);
    AddToForce(t, amount);
    added[k] = static_cast<int16_t>(added[k] + amount);
  }

  c.Defender = c.DefenseHenchmen > 0 || c.DefenseMotorcycles > 0 || c.DefenseCars > 0 ? p.PlayerNo : int16_t{-1};
  // The record of the city he stands in, as it was read for him.
  g.MapFile->Write(p.City - 1, EncodeCity(c));
}

}  // namespace gravlok
