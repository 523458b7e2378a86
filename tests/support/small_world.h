// A small world of a few players, written record by record into a game
// directory, to damage one way at a time; and its files opened as a visit
// opens them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/courier_file.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/files.h"
#include "support/rig.h"

namespace gravlok::testing {

// As built it is sound:
//   Ann (player 0), in city 3, defends city 5 with 4 henchmen and a car and
//     carries two missions, records 2 -> 1;
//   Bob (1) is parked in city 3 with her: the list is link 2 (Bob), link 1 (Ann);
//   record 2 is free; Cat (3) is destroyed and parked nowhere;
//   Dan (4), in city 7 (link 3), carries one mission, record 3;
//   link 4 and courier record 4 are free; the Rangers live in city 10 and
//   the Nomads are dead.
struct SmallWorld {
  SmallWorld();
  CityRecord& City(int n) { return cities[static_cast<size_t>(n) - 1]; }
  // Every game file but options.dat, by name; smallmsg.msg empty.
  std::map<std::string, std::vector<uint8_t>> Files() const;
  void WriteTo(const TempDir& dir) const;

  std::vector<PlayerRecord> players;
  std::vector<CityRecord> cities;
  JoinHeader joinHeader;
  std::vector<OccupantLink> links;  // [0] stands for the header
  CourierHeader courierHeader;
  std::vector<CourierRecord> couriers;  // [0] stands for the header
  std::vector<NpcRecord> gangs;
};

// The world's record files, open for reading and writing through calls.
struct Opened {
  explicit Opened(const TempDir& dir, FileCalls& calls = SystemFileCalls());
  WorldFiles Files() { return WorldFiles{*players, *map, *join, *courier, gangs.get(), messages.get()}; }

  PosixFileSystem fs;
  std::unique_ptr<RecordFile> players, map, join, courier, gangs, messages;
};

}  // namespace gravlok::testing
