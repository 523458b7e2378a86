// A whole visit on fake platform parts in a temporary game directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "files/map_file.h"
#include "files/player_file.h"
#include "game/game.h"
#include "platform/files.h"
#include "platform/visit_log.h"
#include "support/failing_file.h"
#include "support/fakes.h"

namespace gravlok::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A player who last logged in on 1 January 2026, known by his board name
// as alias too, with 10 henchmen and one eighteen wheeler.
PlayerRecord ReturningPlayer(int16_t no, const std::string& name, int16_t city = 1);

// The exit code a call ends the program with; -1 when it returns. A call
// that ends the visit is followed by ShutDown, as at the visit's entry.
int ExitCodeOf(Game& g, const std::function<void()>& call);

struct VisitRig {
  VisitRig();
  // A later visit to the same game directory, its clock where this one's is.
  explicit VisitRig(const VisitRig& earlier);

  // A small world: options, 1600 cities each with a road to the next, and
  // empty player, message, occupant, courier and gang files.
  void WriteWorld(int16_t turnsPerDay = 100);
  void WriteDropFile(const std::string& name, uint8_t portCode = 0, int16_t minutes = 60, char colour = 'N');
  // Writes a record into the game files as they stand on disk.
  void PutPlayer(const PlayerRecord& p, int32_t at = -1);
  void PutCity(const CityRecord& c);
  PlayerRecord PlayerOnDisk(int32_t n) const;
  CityRecord CityOnDisk(int city) const;
  // The players parked in a city, head first, read from the files.
  std::vector<int16_t> ParkedIn(int city) const;

  // Scripts the enrolment of a new caller: his alias, the confirmation and
  // the draw of his alignment (0 gives -1, 1 gives 0).
  void Enrol(const std::string& alias = "Tester", int alignmentDraw = 1);

  // Runs the visit and returns its exit code.
  int Run();

  std::vector<uint8_t> Bytes(const std::string& name) const { return ReadBytes(dir.File(name)); }
  // Local screen rows 1 to 25, trailing blanks cut, joined with "\n".
  std::string ScreenText() const;

  std::shared_ptr<TempDir> dirHolder;
  TempDir& dir;
  FakeClock clock;
  ScriptedConsole console{clock};
  FakeLink link{clock};
  ScriptedRandom random;
  FailingCalls calls;  // disarmed: the files behave as on any disk
  PosixFileSystem files{dir.path(), calls};
  FakeEventWait events{clock};
  VisitLog log{dir.path(), clock};
  Game game{Platform{console, link, clock, random, files, events}};

  // The lines of gravlok.log, without their time stamps; empty without a log.
  std::vector<std::string> LogEvents() const;
};

}  // namespace gravlok::testing
