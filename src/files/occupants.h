// The per-city lists of parked players in joinfile.dat, headed by the
// OccupantHead of each city in map.dat, and their free list.
#pragma once

#include <cstdint>
#include <functional>

namespace gravlok {

struct Game;

// Puts the player at the head of the city's list.
void AddOccupant(Game& g, int16_t city, int16_t player);
// Takes the first link holding the player out of the city's list:
// 0 when removed, 1 when he was not there.
int16_t RemoveOccupant(Game& g, int16_t city, int16_t player);
int16_t AllocateLink(Game& g);
int16_t AppendLink(Game& g);
void FreeLink(Game& g, int16_t n);

// A walk of one city's list, link by link, that can stop anywhere. A link
// outside the file or a loop is a damaged file and stops the program with a
// run-time error instead of walking for ever.
class OccupantWalk {
 public:
  OccupantWalk(Game& g, int16_t head);
  // The next parked player; false at the end of the list.
  bool Next(int16_t& player);

 private:
  Game& g_;
  int16_t current_;
  int32_t links_;
  int32_t steps_ = 0;
};

// Calls visit with the Player of every link of the list that starts at head,
// in order. A link outside the file or a loop is a damaged file and stops
// the program with a run-time error instead of walking for ever.
void ForEachOccupant(Game& g, int16_t head, const std::function<void(int16_t player)>& visit);

}  // namespace gravlok
