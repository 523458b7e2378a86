// A whole visit on fake platform parts, its game files in a temporary
// game directory or in memory only.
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
#include "platform/memory_files.h"
#include "platform/visit_log.h"
#include "support/failing_file.h"
#include "support/fakes.h"

namespace gravlok::testing {

class TempDir {
 public:
  struct None {};
  TempDir();
  // No directory at all: asking for its path is a fault of the test, which
  // keeps its files in memory.
  explicit TempDir(None) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const;
  std::string File(const std::string& name) const { return path() + "/" + name; }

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

// Where a rig keeps the game files. In memory no visit touches the disk:
// the rig's helpers reach the files, and a test that asks for the
// directory fails.
enum class Storage { kDisk, kMemory };

// The in-memory files of one game directory, shared by the visits made to
// it; the faults of the visit made now reach them.
struct MemoryGameFiles {
  struct Faults : FileFaults {
    int Fault(FileOp op) override { return to ? to->Fault(op) : 0; }
    FileFaults* to = nullptr;
  };
  Faults faults;
  MemoryFileSystem files{&faults};
};

struct VisitRig {
  explicit VisitRig(Storage storage = Storage::kDisk);
  // A later visit to the same game directory, its clock where this one's is.
  explicit VisitRig(const VisitRig& earlier);
  ~VisitRig();
  VisitRig& operator=(const VisitRig&) = delete;

  // A small world: options, 1600 cities each with a road to the next, and
  // empty player, message, occupant, courier and gang files.
  void WriteWorld(int16_t turnsPerDay = 100);
  void WriteDropFile(const std::string& name, uint8_t portCode = 0, int16_t minutes = 60, char colour = 'N');
  // Writes a record into the game files as they stand.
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

  // A game file's bytes, read and written past the visit's files and
  // their faults, wherever the rig keeps them.
  std::vector<uint8_t> Bytes(const std::string& name) const;
  void PutBytes(const std::string& name, const std::vector<uint8_t>& bytes);
  bool Has(const std::string& name) const;

  // Local screen rows 1 to 25, trailing blanks cut, joined with "\n".
  std::string ScreenText() const;

  std::shared_ptr<TempDir> dirHolder;
  TempDir& dir;  // no directory in memory
  std::shared_ptr<MemoryGameFiles> memory;  // none on the disk
  FakeClock clock;
  ScriptedConsole console{clock};
  FakeLink link{clock};
  ScriptedRandom random;
  FailingCalls calls;  // disarmed: the files behave as on any disk
  std::unique_ptr<PosixFileSystem> disk;  // none in memory
  FileSystem& files;
  FakeEventWait events{clock};
  VisitLog log;
  Game game{Platform{console, link, clock, random, files, events}};

  // The lines of gravlok.log, without their time stamps; empty without a log.
  std::vector<std::string> LogEvents() const;
};

}  // namespace gravlok::testing
