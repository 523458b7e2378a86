// The per-city lists of parked players in joinfile.dat, headed by the
// OccupantHead of each city in map.dat, and their free list.
#pragma once

#include <cstdint>
#include <functional>

#include "files/record_chain.h"
#include "files/record_window.h"
#include "platform/files.h"

namespace gravlok {

// Puts the player at the head of the city's list.
void AddOccupant(RecordFile& map, RecordFile& join, int16_t city, int16_t player);
// Takes the first link holding the player out of the city's list:
// 0 when removed, 1 when he was not there.
int16_t RemoveOccupant(RecordFile& map, RecordFile& join, int16_t city, int16_t player);
int16_t AllocateLink(RecordFile& join);
int16_t AppendLink(RecordFile& join);
void FreeLink(RecordFile& join, int16_t n);

// A walk of one city's list, link by link, that can stop anywhere. A link
// outside the file or back to one the walk has met is a damaged file and
// stops the program with a run-time error instead of walking for ever. The
// links are read a block at a time, so a walk ends where the join file is
// written: every caller stops at the player it acts on.
class OccupantWalk {
 public:
  OccupantWalk(RecordFile& join, int16_t head);
  // The next parked player; false at the end of the list.
  bool Next(int16_t& player);

 private:
  int16_t current_;
  RecordClaims walked_;
  RecordWindow window_;
};

// Links (and the players they name) a walk reads one by one before it goes
// over to blocks.
constexpr int kWalkReadsAlone = 8;

// Calls visit with the Player of every link of the list that starts at head,
// in order, guarded as OccupantWalk is.
void ForEachOccupant(RecordFile& join, int16_t head, const std::function<void(int16_t player)>& visit);

}  // namespace gravlok
