// The road map of a new world and the checks that a map is playable: every
// city has 1 to 4 one-way roads and every city can be reached from every
// other by road.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/map_file.h"
#include "platform/random.h"

namespace gravlok {

// One entry per city, index city - 1.
using CityMap = std::vector<CityRecord>;

constexpr int kRoadSlots = 4;
// A road is "local" when its ends are at most this far apart on the grid.
constexpr int kLocalRoadDistance = 3;
// Long roads (highways) join cities at least this far apart.
constexpr int kLongRoadMinDistance = 12;
// Highways built in each new map, each one-way; about half get a return lane.
constexpr int kLongRoadCount = 24;

// Grid distance of two cities (rows plus columns apart).
int GridDistance(int cityA, int cityB);
// The roads of a city in slot order RoadA..RoadD, without the empty slots.
std::vector<int16_t> RoadsOf(const CityRecord& c);

// 1600 cities with CityNo = index + 1, no occupants, no defence forces and a
// road network built from rng alone, so a seed gives the same map again.
CityMap MakeMap(Random& rng);

// True when every city can reach every other along the roads.
bool RoadsStronglyConnected(const CityMap& map);

// Adds (or, where a city has no free slot, replaces) roads between grid
// neighbours until the map is strongly connected. Roads that lead nowhere
// (outside 1..1600, to the city itself, or a second road to the same city)
// are dropped first and the slots packed from RoadA. Returns the number of
// roads added or replaced. Throws std::logic_error if it cannot connect the
// map.
int RepairRoads(CityMap& map, Random& rng);

// Empty when the roads are playable; otherwise a description of the first
// fault found: record count, CityNo, road slots (1 to 4 roads, packed from
// RoadA, in range, none to itself, none twice), strong connectivity. Holds
// for any map in play, since the game never changes roads.
std::string CheckRoads(const CityMap& map);

// CheckRoads plus the fields of a world nobody has played yet: no parked
// players, no defence forces, Defender -1.
std::string CheckFreshMap(const CityMap& map);

}  // namespace gravlok
