// The first room of the world's check: the whole world read into memory,
// each file in one read, as it stands on the disk. Nothing here judges
// what it reads; a record that could not be decoded as the game decodes it
// is noted and read as well as it can be, so one bad byte hides nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "files/courier_file.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/player_file.h"
#include "files/world_check.h"

namespace gravlok::world {

// Record numbers are 16-bit: records 0 to 32767 can be named, no others.
constexpr int32_t kNumberedRecords = 32768;
constexpr int32_t kLastNumber = kNumberedRecords - 1;

// How much of a file there is.
struct Shape {
  int64_t bytes = 0;
  int64_t whole = 0;  // whole records
  int64_t torn = 0;   // bytes of a torn last record
};

// n, or limit when n is more.
int32_t AtMost(int64_t n, int32_t limit);

// A string whose length byte runs past its field; it is read as the whole
// field.
struct BadString {
  int32_t record;
  const char* field;
  int length;
  int max;
};

// The number fields of a player record the checks judge and the repair
// mends; the strings stay in the file until a finding names the player.
struct PlayerFacts {
  int16_t PlayerNo = -1;
  int16_t FirstMission = 0;
  int16_t MissionCount = 0;
  int16_t City = 1;
  int16_t DeployedHenchmen = 0;
  int16_t DeployedCars = 0;
  int16_t DeployedMotorcycles = 0;
  int16_t Henchmen = 0;
  int16_t Cars = 0;
  int16_t EighteenWheelers = 0;
  int16_t Motorcycles = 0;
  int16_t TurnsLeft = 0;
  char Destroyed = 'N';
};

// The whole world in memory, as it stands in the files.
struct Image {
  Shape playerShape, mapShape, joinShape, courierShape, gangShape, messageShape;
  bool haveGangs = false;
  bool haveMessages = false;
  std::vector<PlayerFacts> players;  // index = record number, at most 32768
  RecordFile* playerFile = nullptr;  // where the rest of each player record stays
  std::vector<CityRecord> cities;     // index = city - 1, at most 1600
  bool joinHeaderThere = false;
  JoinHeader joinHeader;
  std::vector<OccupantLink> links;  // index = record number; [0] stands for the header
  bool courierHeaderThere = false;
  CourierHeader courierHeader;
  std::vector<CourierRecord> couriers;  // index = record number; [0] stands for the header
  std::vector<NpcRecord> gangs;         // at most 50
  std::vector<BadString> badPlayerStrings, badGangStrings;
};

// Player record n as the check read it: a length byte past its field is
// read as the whole field.
PlayerRecord ReadPlayerAsChecked(const Image& w, int32_t n);

// A file that cannot be read at all ends the program with its run-time
// error, as in a visit.
Image ReadImage(const WorldFiles& files);

}  // namespace gravlok::world
