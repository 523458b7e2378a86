// A whole world checked, and mended where a sound answer exists, between
// visits: the lists and chains of joinfile.dat and courrier.dat, the numbers
// records carry about themselves, who is parked where, who defends what and
// the totals that must agree with the map. The files are read whole, one
// read each, so a check of a big world takes milliseconds; damage of any
// kind is a finding, never a stop.
//
// Inside, three rooms: world_image.h reads the world into memory,
// world_analysis.h checks it, and world_mender.cpp mends it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace gravlok {

// The open files of one world. gangs and messages may be left out: npc.dat
// is opened only at login, and of smallmsg.msg only the length is looked at.
struct WorldFiles {
  RecordFile& players;
  RecordFile& map;
  RecordFile& join;
  RecordFile& courier;
  RecordFile* gangs = nullptr;
  RecordFile* messages = nullptr;
};

enum class FindingKind {
  kFault,  // the game could go wrong on it
  kLeak,   // a record or some bytes lost to use, harmless otherwise
};

// The rule a finding breaks.
enum class WorldRule {
  kTornRecord,        // a file ends in part of a record
  kMapSize,           // map.dat does not hold exactly 1600 cities
  kRecordLimit,       // records past 32767, which no 16-bit number names
  kGangCount,         // npc.dat holds more than 50 gangs
  kNoHeader,          // joinfile.dat or courrier.dat has no record 0
  kLastRecord,        // a header's LastRecord is not the file's last record
  kPlayerNo,          // PlayerNo is neither the record's position nor -1
  kCityNo,            // CityNo is not the record's position + 1
  kGangRecordNo,      // a gang's RecordNo is not its position
  kStringLength,      // a string's length byte runs past its field
  kLinkOutside,       // a head or link names a record outside its file
  kLoop,              // a link leads back into its own list or chain
  kTwoLists,          // a link leads into a record another list holds
  kLeaked,            // a record in no list or chain, not even the free list
  kParkedOutside,     // an occupant link names no record of player.dat
  kParkedFree,        // an occupant link names a free player record
  kParkedDestroyed,   // an occupant link names a destroyed player
  kParkedWrongCity,   // a player parked in a list other than his City's
  kParkedTwice,       // a player parked again where he is parked already
  kNotParked,         // a player away and not destroyed, in no list
  kPlayerCity,        // a player's City is no city of the map
  kDefenderNoForce,   // a city with no defence force names a Defender
  kForceNoDefender,   // a city with a defence force has Defender -1
  kDefenderNotLive,   // a defence force left by no player in play
  kDeployedTotals,    // deployed totals that differ from the map's forces
  kMissionCount,      // MissionCount is not the length of the chain
  kCountRange,        // a count the game keeps within 0 to 32000 is not
  kGangSide,          // a gang's Side is neither 0 nor 1
  kGangCity,          // a living gang in no city of the map
  kLeftFile,          // a stopped writer's temporary file or unfinished journal
};

struct Finding {
  FindingKind kind = FindingKind::kFault;
  WorldRule rule = WorldRule::kTornRecord;
  std::string file;     // the file holding the record at fault
  int32_t record = -1;  // that record, -1 for the file as a whole
  std::string text;     // one line naming the file, the record and the rule
};

// The finding as the sysop reads it: "fault: ..." or "leak: ...".
std::string FindingLine(const Finding& f);

// Every finding in the world, none when it is sound. A file that cannot be
// read at all ends the program with its run-time error, as in a visit.
std::vector<Finding> CheckWorld(const WorldFiles& files);

struct RepairReport {
  std::vector<std::string> changes;  // every change, in the order written
  std::vector<Finding> left;         // what a check of the mended world finds
  bool Sound() const { return left.empty(); }
};

// Mends what CheckWorld finds where a sound answer exists, and checks again.
// It never deletes a player and never changes money, fleets or alignment.
// Its writes come in an order the game's own would allow: new records
// before the links to them, a record out of its list before it goes on the
// free list; so a repair stopped at any write leaves no fault that was not
// there before, only leaks. While map.dat lacks cities nothing is mended.
// A failed write ends the program with its run-time error.
RepairReport RepairWorld(const WorldFiles& files);

}  // namespace gravlok
