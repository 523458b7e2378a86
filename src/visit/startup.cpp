#include "visit/startup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/drop_file.h"
#include "door/fossil.h"
#include "door/terminal.h"
#include "files/join_file.h"
#include "files/message_file.h"
#include "files/missions_store.h"
#include "files/occupants.h"
#include "files/options_file.h"
#include "files/world_check.h"
#include "files/world_stamp.h"
#include "game/caller_store.h"
#include "game/command_loop.h"
#include "game/game.h"
#include "game/gangs.h"
#include "game/mission_offers.h"
#include "platform/exit.h"
#include "visit/login.h"
#include "visit/shared_world.h"

namespace gravlok {

// The rules a visit writes through: a fault in one of them would spread as
// the visit goes on. What the visit only reads or sets right itself
// (totals, counts, a player's own parking) does not stop it.
bool StopsAVisit(const Finding& f) {
  if (f.kind != FindingKind::kFault) return false;
  switch (f.rule) {
    case WorldRule::kTornRecord:
    case WorldRule::kMapSize:
    case WorldRule::kRecordLimit:
    case WorldRule::kNoHeader:
    case WorldRule::kLastRecord:
    case WorldRule::kPlayerNo:
    case WorldRule::kCityNo:
    case WorldRule::kStringLength:
    case WorldRule::kLinkOutside:
    case WorldRule::kLoop:
    case WorldRule::kTwoLists:
    case WorldRule::kParkedOutside:
    case WorldRule::kParkedFree:
    case WorldRule::kParkedDestroyed:
    case WorldRule::kParkedWrongCity:
    case WorldRule::kParkedTwice:
    case WorldRule::kPlayerCity:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr int kBannerWaitMs = 1800;
// How long a caller turned away has to read why.
constexpr int kBusyWaitMs = 3000;

// Every player's turns are set from it: a number no count of the game may
// hold would be saved into each of them.
constexpr int16_t kMostTurnsPerDay = 32000;

// The first world file the door reads: without it there is no world at all.
void ReadOptions(Game& g) {
  const std::string dir = AbsoluteFolder(g.GameDir);
  try {
    auto file = g.Sys.files.OpenRecords(kOptionsFileName, kOptionsRecordSize);
    g.Options = DecodeOptions(file->Read(0));
    file->Close();
  } catch (ProgramExit& e) {
    if (e.cause.file == kOptionsFileName && e.cause.err == ENOENT) {
      e.cause.whole = "no world in " + dir + " (" + kOptionsFileName +
                      " missing). Create one with: gravlok-sysop init " + dir;
    } else if (e.cause.file == kOptionsFileName && e.cause.err == 0 && e.cause.action == "read") {
      e.cause.remedy = "restore it from a backup";
    }
    throw;
  }
  if (g.Options.TurnsPerDay < 0 || g.Options.TurnsPerDay > kMostTurnsPerDay) {
    RunTimeError(kReadFailure, kOptionsFileName,
                 ExitCause{"read", kOptionsFileName, 0,
                           "gives " + std::to_string(g.Options.TurnsPerDay) + " turns a day",
                           "set them with: gravlok-sysop set " + dir + " --turns 100", ""});
  }
}

// The rest of the world, opened for the whole visit.
void OpenWorldFiles(Game& g) {
  g.WorldJournal = std::make_unique<Journal>(g.Sys.files);
  Journal& j = *g.WorldJournal;
  j.SetShared(!g.OneVisit);
  try {
    g.JoinFile = j.Open(kJoinFileName, kJoinRecordSize);
    g.MapFile = j.Open(kMapFileName, kCityRecordSize);
    g.PlayerFile = j.Open(kPlayerFileName, kPlayerRecordSize);
    g.MessageFile = j.Open(kMessageFileName, kMessageRecordSize);
    g.CourierFile = j.Open(kCourierFileName, kCourierRecordSize);
  } catch (ProgramExit& e) {
    if (e.cause.err == ENOENT) {
      std::string dir = AbsoluteFolder(g.GameDir);
      e.cause.remedy = "restore it from a backup, or start a new world with: gravlok-sysop init " + dir + " --force";
    }
    throw;
  }
}

// On the disk before it is closed, so a power cut after the visit cannot
// take back what it wrote (a file of the journal syncs what the visit
// wrote, the first time, and empties the journal).
void CloseFile(std::unique_ptr<RecordFile>& file) {
  if (!file) return;
  file->Sync();
  file->Close();
  file.reset();
}

// A caller kept out while the world is held for a whole visit is told who
// plays and sent back to the board before any game file is opened.
[[noreturn]] void TurnAwayBusy(Game& g, int holderNode) {
  std::string who = holderNode > 0 ? "node " + std::to_string(holderNode) : "another node";
  g.EndReason = "turned away: " + g.CurrentPlayer.Name + " (" + who + " is playing)";
  NewLine(g);
  WriteLine(g, "Another caller is playing Gravlok right now. Please try again in a few minutes.");
  if (holderNode > 0) WriteLine(g, "(Node " + std::to_string(holderNode) + " is in the game.)");
  Delay(g, kBusyWaitMs);
  if (!g.LocalMode) FossilDeinit(g);
  throw ProgramExit{0, ""};
}

// A caller is in the game once: the same name on a second node goes back.
[[noreturn]] void TurnAwayPlaying(Game& g, int node) {
  g.EndReason = "turned away: " + g.CurrentPlayer.Name + " (already playing on node " + std::to_string(node) + ")";
  NewLine(g);
  WriteLine(g, "You are already playing Gravlok on node " + std::to_string(node) + ".");
  Delay(g, kBusyWaitMs);
  if (!g.LocalMode) FossilDeinit(g);
  throw ProgramExit{0, ""};
}

void NoteStart(Game& g) {
  g.Started = true;
  LogEvent(g, "visit start: " + g.CurrentPlayer.Name + " (" + (g.LocalMode ? "local" : g.Sys.link.Way()) + ")");
}

// One visit at a time: the world's lock is held for the whole visit, and
// taken only while no visit that shares the world runs.
void TakeVisitLock(Game& g) {
  VisitLockAttempt attempt = TryLockVisit(VisitLockPlace{g.Sys.files, g.GameDir, g.Sys.clock}, g.Node);
  if (attempt.outcome == VisitLockOutcome::Failed) {
    int code = RunTimeErrorFromErrno(attempt.error, kAccessDenied);
    RunTimeError(code, attempt.message, ExitCause{"write", kVisitLockFile, attempt.error, "", "", ""});
  }
  if (attempt.outcome == VisitLockOutcome::Busy) TurnAwayBusy(g, attempt.holderNode);
  if (int live = LiveNode(g.Sys.files); live > 0) {
    attempt.lock.Release();
    TurnAwayBusy(g, live);
  }
  g.Lock = std::move(attempt.lock);
  NoteStart(g);
}

// Several visits at once: the node's own lock for the visit, the world's
// for its first unit. The other nodes' visits as their files tell them.
std::vector<NodeVisit> TakeWorldShare(Game& g) {
  g.Turns = std::make_unique<SharedWorld>(g);
  SharedWorld& s = *SharedTurns(g);
  int holder = 0;
  if (!s.TakeToStart(&holder)) TurnAwayBusy(g, holder);
  if (!s.TakeNode()) TurnAwayBusy(g, g.Node);
  std::vector<NodeVisit> others = s.OtherNodes();
  for (const NodeVisit& v : others)
    if (v.live && v.name == g.CurrentPlayer.Name) TurnAwayPlaying(g, v.node);
  NoteStart(g);
  return others;
}

// The files the visit holds open, as the check and the mender take them.
WorldFiles VisitWorld(Game& g) {
  return WorldFiles{*g.PlayerFile, *g.MapFile, *g.JoinFile, *g.CourierFile, nullptr, g.MessageFile.get()};
}


// The note goes once the world it warned of is whole on the disk, and its
// going is on the disk too.
void RemoveVisitNote(Game& g) {
  g.Sys.files.Delete(kVisitNoteFileName);
  if (int err = g.Sys.files.SyncFolder(""); err != 0)
    RunTimeError(kWriteFailure, std::string("sync folder of ") + kVisitNoteFileName,
                 ExitCause{"sync", kVisitNoteFileName, err, "", "", ""});
}

// What a writer that was stopped left (a journal, temporary files) is
// finished before the world is read; the log tells what was done.
void RecoverStoppedWriter(Game& g) {
  Recovery r = RecoverWorld(g.Sys.files);
  for (const std::string& line : r.lines) LogEvent(g, "recovery: " + line);
}

// Whether the player stands in some city's list.
bool Parked(Game& g, int16_t player) {
  bool found = false;
  for (int c = 1; c <= kCityCount && !found; ++c) {
    CityRecord city = ReadCity(*g.MapFile, c);
    if (city.OccupantHead <= 0) continue;
    ForEachOccupant(*g.JoinFile, city.OccupantHead, [&](int16_t p) { found = found || p == player; });
  }
  return found;
}

// A killed visit's player, out of every list since his login, is parked
// again where his record stands, as his own shutdown would have.
void ParkAgain(Game& g, const NodeVisit& killed) {
  const int16_t n = killed.player;
  if (n < 0 || n >= g.PlayerFile->RecordCount()) return;
  PlayerRecord p = ReadPlayer(*g.PlayerFile, n);
  if (p.PlayerNo != n || p.Destroyed == 'Y' || p.City < 1 || p.City > kCityCount || Parked(g, n)) return;
  AddOccupant(*g.MapFile, *g.JoinFile, p.City, n);
  LogEvent(g, "parked again after a visit on node " + std::to_string(killed.node) + " that did not end: player " +
                  std::to_string(n) + " in city " + std::to_string(p.City));
}

// The last visit died before its shutdown was through: what it left is
// mended as the sysop's repair would, before anyone plays. While other
// visits play, whose players stand in no list, only the killed visits'
// players are parked again; the whole mend waits for a start with none.
void MendKilledVisit(Game& g, const std::vector<NodeVisit>& others) {
  std::optional<std::string> note = g.Sys.files.TryReadAll(kVisitNoteFileName);
  if (SharedWorld* s = SharedTurns(g)) {
    std::vector<NodeVisit> killed;
    bool live = false;
    for (const NodeVisit& v : others) {
      if (v.live) live = true;
      else killed.push_back(v);
    }
    NodeVisit own = s->OwnLeftover();
    if (!own.name.empty()) killed.push_back(own);
    if (live) {
      for (const NodeVisit& v : killed) {
        ParkAgain(g, v);
        if (v.node != g.Node) s->Forget(v);
      }
      return;
    }
    for (const NodeVisit& v : killed) {
      if (!note && v.player >= 0) note = "player " + std::to_string(v.player) + "\n";
      if (v.node != g.Node) s->Forget(v);
    }
  }
  if (!note) return;
  std::string who = note->substr(0, note->find('\n'));
  RepairReport report = RepairWorld(VisitWorld(g));
  LogEvent(g, "mended after a visit that did not end (" + who + "): " + std::to_string(report.changes.size()) +
                  " changes");
  for (const std::string& change : report.changes) LogEvent(g, "  " + change);
  g.WorldJournal->Checkpoint();
  if (g.Sys.files.Exists(kVisitNoteFileName)) RemoveVisitNote(g);
}

// Never play on, or spread, a damaged world. A world whose files are as the
// last visit found them sound at its end needs no check again.
void CheckWorldBeforePlay(Game& g) {
  if (WorldAsLastFoundSound(g.Sys.files)) return;
  for (const Finding& f : CheckWorld(VisitWorld(g))) {
    if (!StopsAVisit(f)) continue;
    LogEvent(g, "damaged world: " + FindingLine(f) + "; run gravlok-sysop repair");
    const std::string dir = AbsoluteFolder(g.GameDir);
    RunTimeError(kReadFailure, "check " + f.file,
                 ExitCause{"", "", 0, "", "",
                           "the world in " + dir + " is damaged: " + FindingLine(f) + "; run: gravlok-sysop repair " +
                               dir});
  }
}

// Checked after the visit's last write, so that the next start may trust a
// world it finds unchanged since; not where no note of it can be made.
bool SoundAtTheEnd(Game& g) {
  if (g.Sys.clock.FileTimeNs() == 0 || !g.PlayerFile || !g.MapFile || !g.JoinFile || !g.CourierFile) return false;
  for (const Finding& f : CheckWorld(VisitWorld(g)))
    if (StopsAVisit(f)) return false;
  return true;
}

// A caller whose visit stops on a fault hears only that it stops: which file
// and why are for the sysop.
void TellCallerTheGameStops(Game& g) {
  static constexpr std::string_view kLine = "\r\nGravlok cannot go on right now; the sysop has been told.\r\n";
  for (char c : kLine) {
    if (!FossilCarrier(g)) break;
    FossilSend(g, static_cast<uint8_t>(c));
  }
  // Lets the line drain to a caller who is still there, then closes it.
  FossilDeinit(g);
}

bool AnyOtherLive(SharedWorld& s) {
  std::vector<NodeVisit> others = s.OtherNodes();
  return std::any_of(others.begin(), others.end(), [](const NodeVisit& v) { return v.live; });
}

// The log's account of how the run ended.
void LogVisitEnd(Game& g, const ProgramExit& e) {
  std::string why;
  if (e.code == 0) {
    why = g.EndReason.empty() ? "quit" : g.EndReason;
  } else if (e.localMessage.empty()) {
    why = "exit " + std::to_string(e.code);
  } else {
    why = e.localMessage;
    if (!e.detail.empty()) why += " (" + e.detail + ")";
  }
  if (g.Started) {
    LogEvent(g, "visit end: " + why);
  } else if (e.code == 0) {
    LogEvent(g, g.EndReason);  // turned away
  } else {
    LogEvent(g, "visit not started: " + why);
  }
}

}  // namespace

void StartUp(Game& g) {
  g.Sys.random.Seed(g.Sys.clock.SeedValue());
  if (g.Board) {
    StartFromBoardDrop(g, *g.Board, g.CurrentPlayer.Name);
  } else {
    ReadDropFile(g, g.CurrentPlayer.Name);
  }
  std::vector<NodeVisit> others;
  if (g.OneVisit) {
    TakeVisitLock(g);
  } else {
    others = TakeWorldShare(g);
  }
  ClearGangsChanged(g);
  ClearCityOffers(g);
  g.StartTime = g.Sys.clock.Now();
  // Another visit's units are whole on the disk between them; only a
  // holder stopped inside one, or a world nobody else plays, needs more.
  const bool othersPlay = std::any_of(others.begin(), others.end(), [](const NodeVisit& v) { return v.live; });
  if (!othersPlay || SharedTurns(g)->FoundUnitCutShort()) RecoverStoppedWriter(g);
  ReadOptions(g);
  OpenWorldFiles(g);
  MendKilledVisit(g, others);
  CheckWorldBeforePlay(g);
}

void ShowBanner(Game& g) {
  NewLine(g);
  NewLine(g);
  WriteLine(g, "   Gravlok Version 3.0");
  WriteLine(g, "   Now with Courier Missions");
  NewLine(g);
  WriteLine(g, "   Credits:");
  WriteLine(g, "   Written by the Gravlok team");
  NewLine(g);
  WriteLine(g, "   Questions, ideas or trouble?");
  WriteLine(g, "   Leave a message for your sysop,");
  WriteLine(g, "   who can pass it on to the Gravlok team.");
  WriteLine(g, "   Every board runs a world of its own:");
  WriteLine(g, "   good luck out on the roads!");
  NewLine(g);
  NewLine(g);
  NewLine(g);
  // The login's look through the players comes after the pause: their
  // records are brought in while the caller reads.
  if (!g.LocalMode) DelayDoing(g, kBannerWaitMs, [&g] {
    if (g.PlayerFile) g.PlayerFile->WarmView();
  });
}

void ShutDown(Game& g) {
  // The world is taken back for the last unit, which the caller's record
  // leaves as others have changed it.
  g.LetWorldGoAtWait = false;
  SharedWorld* shared = SharedTurns(g);
  if (shared) shared->TakeBack();
  // What a command cut short had done stays, as its own unit.
  if (g.WorldJournal) g.WorldJournal->Commit();
  if (!g.LocalMode) {
    if (!FossilCarrier(g)) g.CurrentPlayer.City = 1;
    FossilDeinit(g);
  }
  PlayerRecord& p = g.CurrentPlayer;
  if (p.PlayerNo >= 0 && g.PlayerFile) {
    if (p.Destroyed != 'Y') AddOccupant(*g.MapFile, *g.JoinFile, p.City, p.PlayerNo);
    SaveCurrentPlayer(g);
  }
  if (shared) shared->ShareGangs();
  SaveGangs(g);
  const bool sound = SoundAtTheEnd(g);
  // Dead gangs may have been written during play even when none came back.
  CloseFile(g.GangFile);
  CloseFile(g.MapFile);
  CloseFile(g.PlayerFile);
  CloseFile(g.JoinFile);
  CloseFile(g.MessageFile);
  CloseFile(g.CourierFile);
  // The last write is through: the world needs no mending.
  // While others play the note stays, for the last of them to take away.
  if (g.Sys.files.Exists(kVisitNoteFileName) && (!shared || !AnyOtherLive(*shared))) RemoveVisitNote(g);
  if (sound) NoteWorldSound(g.Sys.files, g.Sys.clock);
  throw ProgramExit{0, ""};
}

int RunVisit(Game& g) {
  int code = 0;
  std::string lastLine;
  // The sysop's account under it: what failed, why, what to do.
  std::string account;
  try {
    try {
      StartUp(g);
      // The banner's pause holds nothing of the world.
      if (g.Turns) g.Turns->LetGo();
      ShowBanner(g);
      if (g.Turns) g.Turns->TakeBack();
      try {
        Login(g);
        CommandLoop(g);
      } catch (const EndVisit&) {
        // A limit, a lost line, a caller turned away or wiped out: the
        // visit ends here like one that quit.
      }
      ShutDown(g);
    } catch (const std::bad_alloc&) {
      RunTimeError(kOutOfMemory);
    }
  } catch (const ProgramExit& e) {
    lastLine = e.localMessage;
    if (e.code != 0) account = ExplainExit(e, AbsoluteFolder(g.GameDir));
    code = e.code;
    LogVisitEnd(g, e);
  }
  // The last write is done; the next caller may come in.
  g.Lock.Release();
  if (SharedWorld* s = SharedTurns(g)) s->Leave(code == 0);
  if (code != 0 && g.LineOpen) TellCallerTheGameStops(g);
  // When standard error is the sysop's screen itself, the lines under the
  // released screen are all he needs to read.
  bool errorOnScreen = SharesTerminal(g.Sys.console, STDERR_FILENO);
  std::string shown = lastLine;
  if (!account.empty()) shown += "\n" + account;
  // Printed under the screen once it is given back, so the lines stay
  // above the shell's prompt.
  g.Sys.console.Release(shown);
  // Boards that copy a door's error output into their own log get it too,
  // unless that output is the caller's own line.
  if (code != 0 && !lastLine.empty() && !errorOnScreen && !g.LineIsErrorOutput)
    std::fprintf(stderr, "%s\n", shown.c_str());
  return code;
}

}  // namespace gravlok
