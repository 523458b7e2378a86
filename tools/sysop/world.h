// Creating a fresh game world: every game file a new game starts from, and
// the drop file a board's door loader would leave for one caller.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "files/file_names.h"
#include "platform/file_calls.h"

namespace gravlok {

// Every file of a world, in the order they are written.
constexpr std::array<const char*, 7> kWorldFileNames = {kOptionsFileName, kMapFileName,    kJoinFileName,
                                                        kCourierFileName, kPlayerFileName, kMessageFileName,
                                                        kGangFileName};

// About an evening's play: enough to cross half the map and fight a few
// gangs, not enough to take the whole map in one day.
constexpr int16_t kDefaultTurnsPerDay = 100;
constexpr int16_t kMinTurnsPerDay = 1;
constexpr int16_t kMaxTurnsPerDay = 32000;  // no count of the game goes above 32000
constexpr int kMaxDropName = 20;

struct WorldOptions {
  int16_t turnsPerDay = kDefaultTurnsPerDay;
  uint32_t seed = 1;
  bool force = false;  // replace the files of a world already in the directory
};

// One file of a world as it will be written.
struct WorldFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

struct WorldSummary {
  int cities = 0;
  int roads = 0;
  int gangs = 0;
};

class WorldError : public std::runtime_error {
 public:
  enum class Kind { kWorldExists, kIo, kBadValue };
  WorldError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The contents of every file of a new world, built from the seed alone.
std::vector<WorldFile> BuildWorldFiles(const WorldOptions& options, WorldSummary* summary = nullptr);

// Creates dir if missing and writes a fresh world into it. The files are
// written under temporary names first and renamed into place only when all
// are written, so a failure leaves the directory as it was. Throws
// WorldError: kWorldExists when any world file is already there and
// options.force is not set (nothing is touched then), kIo on a file system
// failure, kBadValue for turns out of range. The files go through calls.
WorldSummary CreateWorld(const std::string& dir, const WorldOptions& options, FileCalls& calls = SystemFileCalls());

// Writes every file under a temporary name (synced), then renames them
// into place in the order given and syncs the directory. A failure while
// staging leaves the directory as it was; a failure or a kill between two
// renames leaves the files before it replaced. Throws WorldError kIo.
void ReplaceFiles(const std::string& dir, const std::vector<WorldFile>& files, FileCalls& calls = SystemFileCalls());

// Writes Tmpfile.Tmp into the existing directory dir, replacing any drop
// file there. Throws WorldError: kBadValue for an empty name, one longer
// than 20 characters or a port other than 0 to 2; kIo on a file system
// failure.
void WriteDropFile(const std::string& dir, const DropRecord& drop);

}  // namespace gravlok
