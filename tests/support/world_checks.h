// The invariants of a game directory between visits, checked from the files
// on disk. Every writer of the game keeps them, whatever a visit did, so a
// test may check them after any visit.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "files/courier_file.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"

namespace gravlok::testing {

// The game files of a directory, decoded record by record. A file that is
// missing is listed in missing and leaves its records empty.
struct WorldOnDisk {
  std::vector<PlayerRecord> players;  // index = record number
  std::vector<CityRecord> cities;     // index = city - 1
  JoinHeader joinHeader;
  std::vector<OccupantLink> links;  // index = record number; [0] is the header's place
  CourierHeader courierHeader;
  std::vector<CourierRecord> couriers;  // index = record number; [0] is the header's place
  std::vector<NpcRecord> gangs;
  std::vector<MessageRecord> messages;
  // Bytes of each file, to tell a torn last record from a whole one.
  size_t playerBytes = 0, mapBytes = 0, joinBytes = 0, courierBytes = 0, gangBytes = 0, messageBytes = 0;
  std::vector<std::string> missing;
};

WorldOnDisk ReadWorld(const std::string& dir);
// The same of a rig's game files, on the disk or in memory.
struct VisitRig;
WorldOnDisk ReadWorld(const VisitRig& rig);

// For every player, his three deployed totals equal the sums of the defence
// forces of the cities whose Defender he is, and every city has a Defender
// exactly when it has a force. inMemory, when given, stands in for that
// player's record on disk (the caller's record reaches the file only at
// shutdown).
::testing::AssertionResult DeployedTotalsMatchMap(const WorldOnDisk& w, const PlayerRecord* inMemory = nullptr);

// Fleets, deployed totals, defence forces, turns and mission counts lie in
// 0 to 32000, money in 0 to the ceiling; every file holds whole records;
// PlayerNo and CityNo are the records' own positions.
::testing::AssertionResult RecordsInRange(const WorldOnDisk& w);

// Every player in use who is not destroyed stands in exactly one occupant
// list, his City's, and a destroyed player in none; the lists and the free
// list together hold every link record 1 to LastRecord exactly once.
::testing::AssertionResult OccupantListsMatchPlayers(const WorldOnDisk& w);

// Every courier record 1 to LastRecord lies in exactly one chain: the free
// list or the chain a player's FirstMission names; the file ends at
// LastRecord.
::testing::AssertionResult CourierChainsCover(const WorldOnDisk& w);

// Every player's MissionCount is the length of his chain in courrier.dat.
::testing::AssertionResult MissionCountsMatchChains(const WorldOnDisk& w);

// npc.dat holds at most 50 whole records, each with RecordNo = its position.
::testing::AssertionResult GangFileInShape(const WorldOnDisk& w);

}  // namespace gravlok::testing
