// What the door routines work on: the platform of the run and the state of
// the caller's link, set from the drop file. The visit's state builds on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "door/drop_file.h"
#include "files/journal.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/visit_lock.h"
#include "platform/visit_log.h"

namespace gravlok {

// Where the world is let go while the caller is waited for, and taken back
// once he has answered: several visits then take turns on one world.
class WorldTurns {
 public:
  virtual ~WorldTurns() = default;
  // What the game did is committed, and the world let go.
  virtual void LetGo() = 0;
  // The world taken back, and what another visit may have changed read again.
  virtual void TakeBack() = 0;
};

struct Door {
  explicit Door(Platform p) : Sys(p) {}

  Platform Sys;

  // Link state, from the drop file.
  bool LocalMode = true;
  int16_t ComPort = 0;
  int16_t TimeLimit = 0;
  bool ColourScreens = false;
  bool RemoteOnly = false;
  TimeOfDay StartTime;

  // True while the caller's line is open, so that a visit that cannot go
  // on can tell him before it closes; and whether that line is also the
  // door's standard error, where the sysop's account must then not go.
  bool LineOpen = false;
  bool LineIsErrorOutput = false;

  // Set by ReadInput when a read that must not end the visit was cut short
  // by the time limit, inactivity or a lost line, rather than answered.
  bool InputCutShort = false;

  // The game directory, its node and the sysop's log (none in some tests).
  std::string GameDir = ".";
  int Node = 1;
  VisitLog* Log = nullptr;
  // One visit at a time: held from before the first game file is opened to
  // the end of the run.
  VisitLock Lock;
  // Why the visit is ending, for the log; set where the end is decided.
  std::string EndReason;
  // Set once the visit has started (the lock taken, the start logged).
  bool Started = false;
  // The caller as the board's own drop file names him; without it the
  // visit reads Tmpfile.Tmp.
  std::optional<BoardCaller> Board;
  // The world's changes on their way, from start-up on: each wait for the
  // caller commits what came before it. Outlives the game files.
  std::unique_ptr<Journal> WorldJournal;
  // One visit at a time, holding the world from start to end, as on a
  // board that wants it so (the door option or the line settings).
  bool OneVisit = false;
  // The turns of a visit that shares the world; none for one visit at a time.
  std::unique_ptr<WorldTurns> Turns;
  // Set around a wait at which the world is let go: the command prompt, the
  // questions asked before the caller has a record and, when the world is
  // shared, those asked inside a command.
  bool LetWorldGoAtWait = false;
};

// The questions of the command under way let the world go, which other
// visits share: it checks again, once it has the world back, what they
// chose.
inline bool QuestionsLetWorldGo(const Door& d) { return d.Turns && d.LetWorldGoAtWait; }

// One line in the sysop's log, when there is one.
inline void LogEvent(Door& d, std::string_view event) {
  if (d.Log) d.Log->Write(d.Node, event);
}

}  // namespace gravlok
