// The per-city lists of parked players in joinfile.dat, headed by the
// OccupantHead of each city in map.dat, and their free list.
#pragma once

#include <cstdint>
#include <functional>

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
// outside the file or a loop is a damaged file and stops the program with a
// run-time error instead of walking for ever.
class OccupantWalk {
 public:
  OccupantWalk(RecordFile& join, int16_t head);
  // The next parked player; false at the end of the list.
  bool Next(int16_t& player);

 private:
  RecordFile& join_;
  int16_t current_;
  int32_t links_;
  int32_t steps_ = 0;
};

// Calls visit with the Player of every link of the list that starts at head,
// in order. A link outside the file or a loop is a damaged file and stops
// the program with a run-time error instead of walking for ever.
void ForEachOccupant(RecordFile& join, int16_t head, const std::function<void(int16_t player)>& visit);

}  // namespace gravlok
