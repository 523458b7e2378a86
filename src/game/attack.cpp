#include "game/attack.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "door/terminal.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/occupants.h"
#include "files/player_file.h"
#include "files/record_window.h"
#include "game/battle.h"
#include "game/caller_store.h"
#include "game/casualties.h"
#include "game/dialogue.h"
#include "game/game.h"

namespace gravlok {

namespace {

// The opponent's four counts in battle order.
using Forces = std::array<int16_t, kDefendingTypes>;

Forces ForcesOf(const PlayerRecord& p) { return {p.Henchmen, p.Motorcycles, p.Cars, p.EighteenWheelers}; }

bool AllZero(const Forces& f) { return f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 0; }

constexpr const char* kOpponentLabels[kDefendingTypes] = {" Henchmen          ", " Motorcycles       ",
                                                          " Cars              ", " Eighteen Wheelers "};
constexpr const char* kMessageWords[kDefendingTypes] = {"Henchman", "Motorcycles", "Cars", "Eighteen Wheelers"};

// Indexed by attack type - 1.
constexpr const char* kAttackWords[3] = {"henchmen", "motorcycles", "cars"};

int16_t& AttackingCount(PlayerRecord& p, int type) {
  if (type == 1) return p.Henchmen;
  if (type == 2) return p.Motorcycles;
  return p.Cars;
}

void ShowFleets(Game& g, const PlayerRecord& him) {
  const PlayerRecord& p = g.CurrentPlayer;
  NewLine(g);
  WriteLine(g, him.Alias + " has:");
  Forces his = ForcesOf(him);
  for (int t = 0; t < kDefendingTypes; ++t) WriteLabeledNumber(g, kOpponentLabels[t], his[static_cast<size_t>(t)]);
  NewLine(g);
  WriteLine(g, "You have:");
  WriteLabeledNumber(g, "   1) Henchmen    ", p.Henchmen);
  WriteLabeledNumber(g, "   2) Motorcycles ", p.Motorcycles);
  WriteLabeledNumber(g, "   3) Cars        ", p.Cars);
  NewLine(g);
}

// Whether the player still stands in the city's list as the world is now:
// on another node he may have logged in, or been destroyed.
bool StillParked(Game& g, int16_t city, int16_t player) {
  bool found = false;
  ForEachOccupant(*g.JoinFile, ReadCity(*g.MapFile, city).OccupantHead, [&](int16_t n) { found = found || n == player; });
  return found;
}

// Each player parked in the city, looked at again before the caller is
// asked about him and once he has said yes, since other nodes change the
// list while he answers.
void AttackCommandShared(Game& g) {
  const int16_t city = g.CurrentPlayer.City;
  std::vector<int16_t> parked;
  ForEachOccupant(*g.JoinFile, g.CurrentCity.OccupantHead, [&](int16_t n) { parked.push_back(n); });
  for (size_t k = 0; k < parked.size(); ++k) {
    if (k > 0 && !StillParked(g, city, parked[k])) continue;
    PlayerRecord him = ReadPlayer(*g.PlayerFile, parked[k]);
    WriteText(g, "Attack " + him.Alias + " [N]? ");
    if (FirstLetter(ReadInput(g, true)) != 'Y' || !StillParked(g, city, parked[k])) continue;
    AttackPlayer(g, ReadPlayer(*g.PlayerFile, parked[k]));
    return;
  }
}

// Reads an answer of the attack dialogue and ends the line.
std::string Answer(Game& g) {
  std::string answer = ReadDialogueAnswer(g, true);
  NewLine(g);
  return answer;
}

}  // namespace

void AttackCommand(Game& g) {
  NewLine(g);
  WriteLine(g, "[Attack Opposing Vehicle]");
  NewLine(g);
  if (g.CurrentCity.OccupantHead == 0) {
    WriteLine(g, "NOBODY else is in this city");
    return;
  }
  if (QuestionsLetWorldGo(g)) {
    AttackCommandShared(g);
    return;
  }
  OccupantWalk walk(*g.JoinFile, g.CurrentCity.OccupantHead);
  // Only read until the one attacked; the attack writes and ends the walk.
  RecordWindow players(*g.PlayerFile, g.PlayerFile->RecordCount(), kWalkReadsAlone);
  PlayerRecord him;
  for (int16_t player; walk.Next(player);) {
    DecodePlayerInto(players.Record(player), him);
    WriteText(g, "Attack " + him.Alias + " [N]? ");
    if (FirstLetter(ReadInput(g, true)) == 'Y') {
      AttackPlayer(g, him);
      return;
    }
  }
}

void AttackPlayer(Game& g, const PlayerRecord& opponent) {
  PlayerRecord him = opponent;
  PlayerRecord& p = g.CurrentPlayer;
  int32_t moneyTaken = 0;
  Forces starting = ForcesOf(him);
  bool destroyed = false;
  bool finished = false;
  while (!finished) {
    ShowFleets(g, him);
    WriteText(g, "Enter attack type [None] ");
    std::optional<int16_t> type = ParseNumber(Answer(g));
    if (!type) break;
    if (*type < 1 || *type > 3) continue;
    int16_t& count = AttackingCount(p, *type);
    const char* word = kAttackWords[*type - 1];

    WriteText(g, std::string("Enter amount of ") + word + " to attack with [0] ");
    std::optional<int16_t> amount = ParseNumber(Answer(g));
    if (!amount) break;
    if (*amount < 1 || *amount > count) continue;

    WriteLine(g, "Enter attack mode: ");
    WriteLine(g, "  <C>onservative");
    WriteLine(g, "  <K>amakazi");
    WriteText(g, "Enter [c,k,None] ");
    char mode = FirstLetter(Answer(g));
    if (mode != 'C' && mode != 'K') break;
    if (QuestionsLetWorldGo(g)) {
      // Each round is fought against him as he stands now; what others did
      // to him meanwhile is theirs, not counted as this caller's.
      if (!StillParked(g, p.City, him.PlayerNo)) break;
      const PlayerRecord now = ReadPlayer(*g.PlayerFile, him.PlayerNo);
      const Forces was = ForcesOf(him), is = ForcesOf(now);
      for (size_t t = 0; t < kDefendingTypes; ++t)
        starting[t] = static_cast<int16_t>(starting[t] + is[t] - was[t]);
      him = now;
      if (*amount > count) continue;
    }

    const int16_t available = count;
    const Forces before = ForcesOf(him);
    int16_t attackers = *amount;
    count = static_cast<int16_t>(count - attackers);
    ResolveBattle(g.Sys.random, him.Henchmen, him.Motorcycles, him.Cars, him.EighteenWheelers, attackers, *type,
                  mode);
    count = static_cast<int16_t>(count + attackers);

    NewLine(g);
    WriteLine(g, "You DESTROYED");
    const Forces after = ForcesOf(him);
    if (after == before && !AllZero(after)) {
      WriteLine(g, "NOTHING");
    } else {
      for (size_t t = 0; t < kDefendingTypes; ++t)
        if (after[t] < before[t]) WriteLabeledNumber(g, kOpponentLabels[t], static_cast<int16_t>(before[t] - after[t]));
      if (AllZero(after)) {
        p.Alignment = AlignmentAfterDestroyingPlayer(p.Alignment, him.Alignment);
        finished = true;
        destroyed = true;
        moneyTaken = him.Money;
        him.Money = 0;
        MarkPlayerDestroyed(g, him, p.Alias);
        RemoveOccupant(*g.MapFile, *g.JoinFile, him.City, him.PlayerNo);
        WriteLine(g, "Deleting " + him.Alias + "...");
        g.CurrentCity = ReadCity(*g.MapFile, p.City);
      }
      WriteVictim(g, him);
    }

    if (count == available) {
      WriteLine(g, "You lost NOTHING");
    } else {
      WriteLine(g, "You lost " + std::to_string(available - count) + " " + word);
    }
    // A round that wrote his opponent is whole with his own side of it: a
    // visit stopped at the next question keeps both or neither.
    if (after != before) SaveCurrentPlayer(g);
  }

  const Forces now = ForcesOf(him);
  if (now == starting) return;
  auto lost = [&](size_t t) { return static_cast<int16_t>(starting[t] - now[t]); };
  CollectBounty(g, moneyTaken, lost(0), lost(1), lost(2), lost(3));
  for (size_t t = 0; t < kDefendingTypes; ++t) {
    if (lost(t) > 0)
      PostMessage(*g.MessageFile, g.Sys.clock.Today(), him.PlayerNo, p.PlayerNo,
                  p.Alias + " destroyed " + std::to_string(lost(t)) + " " + kMessageWords[t] + " defending you!");
  }
  if (!destroyed) DestroyCarriedMissions(g, starting[kEighteenWheelersType], p.PlayerNo, him);
}

}  // namespace gravlok
