#include "game/occupy.h"

#include <optional>
#include <string>

#include "door/terminal.h"
#include "files/map_file.h"
#include "game/caller_store.h"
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

bool Defended(const CityRecord& c) { return c.DefenseHenchmen > 0 || c.DefenseMotorcycles > 0 || c.DefenseCars > 0; }

// The city he stands in, as it was read for him, and who holds it now.
void WriteOccupiedCity(Game& g) {
  CityRecord& c = g.CurrentCity;
  c.Defender = Defended(c) ? g.CurrentPlayer.PlayerNo : int16_t{-1};
  g.MapFile->Write(g.CurrentPlayer.City - 1, EncodeCity(c));
}

// Before a question that lets the world go: what the dialogue did so far is
// on the disk, his record with it, when it changed anything, since the city
// is read again after his answer as others may have left it.
void WriteBeforeQuestion(Game& g, const CityRecord& onDisk) {
  CityRecord now = g.CurrentCity;
  now.Defender = Defended(now) ? g.CurrentPlayer.PlayerNo : int16_t{-1};
  if (now != onDisk) WriteOccupiedCity(g);
  SaveCurrentPlayer(g);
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
  // As the disk holds it: a question writes it only when the dialogue changed it.
  CityRecord onDisk = c;
  WriteLine(g, "Merging city defense forces with your fleet...");
  p.DeployedHenchmen = static_cast<int16_t>(p.DeployedHenchmen - c.DefenseHenchmen);
  p.DeployedMotorcycles = static_cast<int16_t>(p.DeployedMotorcycles - c.DefenseMotorcycles);
  p.DeployedCars = static_cast<int16_t>(p.DeployedCars - c.DefenseCars);
  c.DefenseHenchmen = static_cast<int16_t>(AddCapped(p.Henchmen, c.DefenseHenchmen));
  c.DefenseCars = static_cast<int16_t>(AddCapped(p.Cars, c.DefenseCars));
  c.DefenseMotorcycles = static_cast<int16_t>(AddCapped(p.Motorcycles, c.DefenseMotorcycles));
  if (c.DefenseHenchmen > 0 || c.DefenseMotorcycles > 0 || c.DefenseCars > 0) {
    // What did not fit stays in the city and stays counted as deployed.
    p.DeployedHenchmen = static_cast<int16_t>(p.DeployedHenchmen + c.DefenseHenchmen);
    p.DeployedMotorcycles = static_cast<int16_t>(p.DeployedMotorcycles + c.DefenseMotorcycles);
    p.DeployedCars = static_cast<int16_t>(p.DeployedCars + c.DefenseCars);
    WriteLine(g, "You may have a maximum of 32000 of each item in your fleet.");
    WriteLine(g, "Overflow is left in the city defense forces, but it may be moved later.");
    NewLine(g);
  }
  WriteLine(g, "You have:");
  WriteLabeledNumber(g, "    Henchmen          ", p.Henchmen);
  WriteLabeledNumber(g, "    Motorcycles       ", p.Motorcycles);
  WriteLabeledNumber(g, "    Cars              ", p.Cars);
  NewLine(g);

  DefenceType types[] = {
      {p.Henchmen, c.DefenseHenchmen, p.DeployedHenchmen, "Henchman", " henchman currently defending this city."},
      {p.Motorcycles, c.DefenseMotorcycles, p.DeployedMotorcycles, "Motorcycles",
       " motorcycles currently defending the city."},
      {p.Cars, c.DefenseCars, p.DeployedCars, "Cars", " cars currently defending the city."},
  };
  // Alone in the world he keeps it through the dialogue, whose merge stays
  // in memory until its end, as ever. While others play it is let go at
  // each question, with what the dialogue did so far on the disk first.
  const bool letGoBefore = g.LetWorldGoAtWait;
  for (DefenceType& t : types) {
    if (t.fleet <= 0) continue;
    g.LetWorldGoAtWait = letGoBefore && OthersPlay(g);
    if (g.LetWorldGoAtWait) WriteBeforeQuestion(g, onDisk);
    WriteLine(g, std::to_string(t.city) + t.currentForce);
    WriteText(g, "You have " + std::to_string(t.fleet) + ", add how many? ");
    std::string answer = ReadDialogueAnswer(g, false);
    NewLine(g);
    if (g.LetWorldGoAtWait) {
      // The city as others left it while he answered.
      onDisk = c;
      if (c.Defender >= 0 && c.Defender != p.PlayerNo) {
        WriteLine(g, "City already occupied by another player");
        g.LetWorldGoAtWait = letGoBefore;
        return;
      }
    }
    g.LetWorldGoAtWait = letGoBefore;
    // No answer can come any more: ask nothing further, keep what was done.
    if (g.InputCutShort) break;
    std::optional<int16_t> n = ParseNumber(answer);
    if (!n || *n < 1 || *n > t.fleet) continue;
    int16_t amount = *n;
    CapDeployed(g, t.word, t.deployed, amount);
    int overflow = AddCapped(t.city, amount);
    t.fleet = static_cast<int16_t>(t.fleet - amount + overflow);
  }

  WriteOccupiedCity(g);
}

}  // namespace gravlok
