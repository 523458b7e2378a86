#include "visit/login.h"

#include "door/terminal.h"
#include "door/text_screens.h"
#include "files/file_names.h"
#include "files/missions_store.h"
#include "files/occupants.h"
#include "files/record_window.h"
#include "game/caller_store.h"
#include "game/game.h"
#include "game/gangs.h"
#include "game/messages.h"
#include "game/views.h"
#include "visit/shared_world.h"

namespace gravlok {

namespace {

constexpr size_t kAliasLength = 30;

std::string PrintableOnly(const std::string& typed) {
  std::string text;
  for (char c : typed)
    if (IsPrintable(c)) text.push_back(c);
  return text;
}

// Single spaces between words, every word capitalised and the rest lower
// case, of text already printable.
std::string TidyAlias(const std::string& text) {
  std::string alias;
  const size_t L = text.size();
  for (size_t j = 0; j + 1 < L; ++j) {
    if (text[j] != ' ') {
      alias.push_back(text[j]);
    } else if (text[j + 1] != ' ' && !alias.empty()) {
      alias.push_back(' ');
    }
  }
  if (L > 0 && text[L - 1] != ' ') alias.push_back(text[L - 1]);
  for (size_t j = 1; j < alias.size(); ++j) {
    char& c = alias[j];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (alias[j - 1] == ' ' && c != ' ' && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!alias.empty() && alias[0] >= 'a' && alias[0] <= 'z') alias[0] = static_cast<char>(alias[0] - 'a' + 'A');
  return alias;
}

struct ScanResult {
  int32_t match = -1;
  PlayerRecord record;
  int32_t lastFree = -1;
  int32_t count = 0;
};

// The names' last letters first: most names of a board differ there, and
// it spares a call of memcmp for every player of the same name length.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || a.back() == b.back()) && a == b;
}

ScanResult ScanPlayers(Game& g) {
  ScanResult s;
  RecordFile& file = *g.PlayerFile;
  s.count = file.RecordCount();
  // A run of records at a time, looked at in place; only the one found is
  // decoded.
  RecordWindow window(file, s.count);
  const std::string_view name = g.CurrentPlayer.Name;
  const size_t size = static_cast<size_t>(file.RecordSize());
  for (int32_t n = 0; n < s.count;) {
    int32_t run = 0;
    const uint8_t* bytes = window.Run(n, &run);
    for (const int32_t end = std::min(s.count, n + run); n < end; ++n, bytes += size) {
      PlayerKey key = PeekPlayer(bytes);
      if (key.PlayerNo == -1) {
        s.lastFree = n;
      } else if (SameName(key.Name, name)) {
        s.match = n;
        DecodePlayerInto(bytes, s.record);
        return s;
      }
    }
  }
  return s;
}

bool IsToday(const PlayerRecord& p, Date today) {
  return p.LastYear == today.year && p.LastMonth == today.month && p.LastDay == today.day;
}

void SetToday(PlayerRecord& p, Date today) {
  p.LastYear = today.year;
  p.LastMonth = today.month;
  p.LastDay = today.day;
}

// The missions come into memory; their chain stays on disk, named by his
// record, until a save has stored the chain that replaces it.
void LoadMissionsIntoMemory(Game& g) {
  g.CarriedMissions = ReadMissionChain(*g.CourierFile, g.CurrentPlayer.FirstMission);
  NoteStoredPlayer(g, g.CurrentPlayer.FirstMission);
}

void TakeOutOfCity(Game& g) {
  PlayerRecord& p = g.CurrentPlayer;
  if (RemoveOccupant(*g.MapFile, *g.JoinFile, p.City, p.PlayerNo) == 1) p.City = 1;
}

[[noreturn]] void TurnAway(Game& g, PlayerRecord record) {
  g.CurrentPlayer = std::move(record);
  TakeOutOfCity(g);
  WriteLine(g, "You have already played today");
  WriteLine(g, "You may play again tommorrow");
  WriteLine(g, "Current time " + std::to_string(g.StartTime.hour) + "-" + std::to_string(g.StartTime.minute));
  LoadMissionsIntoMemory(g);
  g.EndReason = "already played today";
  throw EndVisit{};
}

// From here on the visit changes the world: should it die before shutdown
// is through, the next start finds this note and mends what it left.
void NoteVisitInProgress(Game& g, int16_t player) {
  g.Sys.files.WriteTextFile(kVisitNoteFileName, "player " + std::to_string(player) + "\n");
  if (SharedWorld* s = SharedTurns(g)) s->NotePlayer(player);
}

void ReturningPlayer(Game& g, PlayerRecord record) {
  NoteVisitInProgress(g, record.PlayerNo);
  Date today = g.Sys.clock.Today();
  if (IsToday(record, today)) TurnAway(g, std::move(record));
  SetToday(record, today);
  g.CurrentPlayer = std::move(record);
  WriteLine(g, "The following transpired while you were away...");
  PlayerRecord& p = g.CurrentPlayer;
  if (p.Destroyed == 'Y') {
    DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
    WriteLine(g, p.DestroyedBy + " destroyed your command vehicle!");
    WriteLine(g, "Restarting you in city 1");
    NewLine(g);
    NewPlayerDefaults(g);
  } else {
    TakeOutOfCity(g);
    LoadMissionsIntoMemory(g);
    NewLine(g);
    DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  }
}

// Whether another player's record has the alias as stored.
bool AliasTaken(Game& g, const std::string& stored) {
  bool taken = false;
  RecordFile& file = *g.PlayerFile;
  int32_t count = file.RecordCount();
  RecordWindow window(file, count);
  for (int32_t n = 0; n < count && !taken; ++n) {
    PlayerKey other = PeekPlayer(window.Record(n));
    taken = other.PlayerNo != -1 && other.Alias == stored;
  }
  return taken;
}

// A question before the caller has a record: the world is let go while he
// thinks, as at the command prompt.
std::string AskWithWorldLetGo(Game& g) {
  g.LetWorldGoAtWait = true;
  std::string typed = ReadInput(g, true);
  g.LetWorldGoAtWait = false;
  return typed;
}

// Asks until the caller confirms an alias nobody else uses.
std::string ChooseAlias(Game& g) {
  for (;;) {
    WriteLine(g, "Enter FULL alias you wish to be known as [30 char max].");
    WriteText(g, "<<<] ");
    std::string typed = AskWithWorldLetGo(g);
    NewLine(g);
    std::string printable = PrintableOnly(typed);
    if (printable.empty()) continue;
    std::string alias = TidyAlias(printable);
    // Compared as it will be stored, so two aliases alike in their first
    // 30 characters cannot both be stored.
    std::string stored = alias.substr(0, kAliasLength);
    if (AliasTaken(g, stored)) {
      WriteLine(g, "Someone already uses that alias.");
      continue;
    }
    WriteText(g, g.CurrentPlayer.Name + " known as " + alias + " [N]? ");
    bool yes = FirstLetter(AskWithWorldLetGo(g)) == 'Y';
    if (!yes || alias.empty()) continue;
    // Another node may have enrolled someone under it while he answered.
    if (AliasTaken(g, stored)) {
      WriteLine(g, "Someone already uses that alias.");
      continue;
    }
    return stored;
  }
}

void NewPlayer(Game& g, ScanResult scan) {
  NewLine(g);
  WriteLine(g, "Name not found.  Initializing new player...");
  NewLine(g);
  g.CurrentPlayer.PlayerNo = -1;
  std::string alias = ChooseAlias(g);
  // The free records as they are now: another node may have enrolled a
  // player while this caller chose his alias.
  if (SharedTurns(g)) scan = ScanPlayers(g);
  NewLine(g);
  g.CurrentPlayer.Alias = alias;
  NewPlayerDefaults(g);
  g.CurrentPlayer.PlayerNo = static_cast<int16_t>(scan.lastFree >= 0 ? scan.lastFree : scan.count);
  NoteVisitInProgress(g, g.CurrentPlayer.PlayerNo);
  WritePlayer(*g.PlayerFile, g.CurrentPlayer);
  // On its way before the caller is told he is in.
  CommitWorld(g);
  WriteLine(g, "Starting you in city 1");
}

}  // namespace

bool IsPrintable(char c) { return c >= 32 && c <= 126; }

std::string CleanAlias(const std::string& typed) { return TidyAlias(PrintableOnly(typed)); }

void NewPlayerDefaults(Game& g) {
  SetNewPlayerDefaults(g.CurrentPlayer, g.Sys.clock.Today(), g.Options.TurnsPerDay, g.Sys.random);
}

void Login(Game& g) {
  // Nothing of the world is read yet: it is let go while he reads.
  g.LetWorldGoAtWait = true;
  ShowTextFile(g, g.ColourScreens ? "gravlok.clr" : "gravlok.msg");
  g.LetWorldGoAtWait = false;
  NewLine(g);
  NewLine(g);
  ScanResult scan = ScanPlayers(g);
  if (scan.match >= 0) {
    ReturningPlayer(g, std::move(scan.record));
  } else {
    NewPlayer(g, scan);
  }
  g.CurrentPlayer.TurnsLeft = g.Options.TurnsPerDay;
  LoadGangs(g);
  ShowPlayerInfo(g);
  ShowCityView(g, g.CurrentPlayer.City);
}

}  // namespace gravlok
