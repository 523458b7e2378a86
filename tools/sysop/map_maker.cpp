#include "sysop/map_maker.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

namespace gravlok {

namespace {

// Roads of every city as lists of city numbers, index city - 1.
using RoadLists = std::vector<std::vector<int>>;

int RowOf(int city) { return (city - 1) / kGridSide; }
int ColOf(int city) { return (city - 1) % kGridSide; }
int CityAt(int row, int col) { return row * kGridSide + col + 1; }
bool OnGrid(int row, int col) { return row >= 0 && row < kGridSide && col >= 0 && col < kGridSide; }
bool ValidCity(int city) { return city >= 1 && city <= kCityCount; }

std::vector<int> GridNeighbours(int city) {
  std::vector<int> out;
  int r = RowOf(city), c = ColOf(city);
  const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& s : steps)
    if (OnGrid(r + s[0], c + s[1])) out.push_back(CityAt(r + s[0], c + s[1]));
  return out;
}

// Cities exactly d grid steps from city.
std::vector<int> CitiesAtDistance(int city, int d) {
  std::vector<int> out;
  int r = RowOf(city), c = ColOf(city);
  for (int dr = -d; dr <= d; ++dr) {
    int rest = d - std::abs(dr);
    for (int dc : {-rest, rest}) {
      if (OnGrid(r + dr, c + dc)) out.push_back(CityAt(r + dr, c + dc));
      if (rest == 0) break;  // -0 and +0 are the same city
    }
  }
  return out;
}

template <typename T>
void Shuffle(std::vector<T>& v, Random& rng) {
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[static_cast<size_t>(rng.Draw(static_cast<int>(i)))]);
}

bool HasRoad(const RoadLists& roads, int from, int to) {
  const auto& r = roads[static_cast<size_t>(from - 1)];
  return std::find(r.begin(), r.end(), to) != r.end();
}

bool HasRoom(const RoadLists& roads, int city) {
  return roads[static_cast<size_t>(city - 1)].size() < static_cast<size_t>(kRoadSlots);
}

// Adds the road when it is allowed: a free slot, not to itself, not twice.
bool AddRoad(RoadLists& roads, int from, int to) {
  if (from == to || !HasRoom(roads, from) || HasRoad(roads, from, to)) return false;
  roads[static_cast<size_t>(from - 1)].push_back(to);
  return true;
}

// Valid roads only: in range, not to itself, each target once.
RoadLists ListsFromMap(const CityMap& map) {
  RoadLists roads(map.size());
  for (size_t i = 0; i < map.size(); ++i) {
    int from = static_cast<int>(i) + 1;
    for (int16_t to : RoadsOf(map[i]))
      if (ValidCity(to) && to != from && !HasRoad(roads, from, to) && roads[i].size() < kRoadSlots)
        roads[i].push_back(to);
  }
  return roads;
}

void ListsToMap(const RoadLists& roads, CityMap& map) {
  for (size_t i = 0; i < map.size(); ++i) {
    int16_t* slots[kRoadSlots] = {&map[i].RoadA, &map[i].RoadB, &map[i].RoadC, &map[i].RoadD};
    for (size_t s = 0; s < kRoadSlots; ++s)
      *slots[s] = s < roads[i].size() ? static_cast<int16_t>(roads[i][s]) : int16_t{-1};
  }
}

// Which cities city 1 reaches (forward) or which reach city 1 (backward).
std::vector<bool> Reach(const RoadLists& roads, bool forward) {
  size_t n = roads.size();
  std::vector<bool> seen(n, false);
  if (n == 0) return seen;
  RoadLists along = roads;
  if (!forward) {
    along.assign(n, {});
    for (size_t i = 0; i < n; ++i)
      for (int to : roads[i])
        if (to >= 1 && static_cast<size_t>(to) <= n) along[static_cast<size_t>(to - 1)].push_back(static_cast<int>(i) + 1);
  }
  std::vector<int> queue{1};
  seen[0] = true;
  for (size_t q = 0; q < queue.size(); ++q) {
    for (int to : along[static_cast<size_t>(queue[q] - 1)]) {
      if (to < 1 || static_cast<size_t>(to) > n || seen[static_cast<size_t>(to - 1)]) continue;
      seen[static_cast<size_t>(to - 1)] = true;
      queue.push_back(to);
    }
  }
  return seen;
}

bool AllSeen(const std::vector<bool>& seen) {
  return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

// One repair round across the border of a reach set: roads from cities
// inside to grid neighbours outside (forward), or from cities outside to
// neighbours inside (backward), one for each city that gets across. Cities
// with a free slot are used first; when every candidate is full, one road
// of one of them is replaced. Returns the number of roads changed.
int BridgeBorder(RoadLists& roads, const std::vector<bool>& seen, bool forward, Random& rng) {
  std::vector<std::pair<int, int>> withRoom, full;
  for (int city = 1; city <= kCityCount; ++city) {
    if (!seen[static_cast<size_t>(city - 1)]) continue;
    for (int other : GridNeighbours(city)) {
      if (seen[static_cast<size_t>(other - 1)]) continue;
      int from = forward ? city : other;
      int to = forward ? other : city;
      if (HasRoad(roads, from, to)) continue;
      (HasRoom(roads, from) ? withRoom : full).emplace_back(from, to);
    }
  }
  if (!withRoom.empty()) {
    Shuffle(withRoom, rng);
    std::vector<bool> crossed(kCityCount + 1, false);
    int added = 0;
    for (auto [from, to] : withRoom) {
      int outside = forward ? to : from;
      if (crossed[static_cast<size_t>(outside)] || !AddRoad(roads, from, to)) continue;
      crossed[static_cast<size_t>(outside)] = true;
      ++added;
    }
    return added;
  }
  if (full.empty()) throw std::logic_error("road map cannot be connected");
  auto [from, to] = full[static_cast<size_t>(rng.Draw(static_cast<int>(full.size())))];
  auto& slots = roads[static_cast<size_t>(from - 1)];
  slots[static_cast<size_t>(rng.Draw(static_cast<int>(slots.size())))] = to;
  return 1;
}

int RepairLists(RoadLists& roads, Random& rng) {
  int changed = 0;
  // Every round on free slots grows a reach set by at least one city, so
  // this is far more than a map ever needs; replacements may undo one
  // another.
  for (int round = 0; round < 4 * kCityCount * kRoadSlots; ++round) {
    std::vector<bool> fwd = Reach(roads, true);
    if (!AllSeen(fwd)) {
      changed += BridgeBorder(roads, fwd, true, rng);
      continue;
    }
    std::vector<bool> bwd = Reach(roads, false);
    if (!AllSeen(bwd)) {
      changed += BridgeBorder(roads, bwd, false, rng);
      continue;
    }
    return changed;
  }
  throw std::logic_error("road map cannot be connected");
}

// Random spanning tree of the grid (Kruskal over shuffled grid edges), each
// edge a road both ways: every city gets a way in and a way out, and the
// map has the feel of streets rather than a one-way maze. A first pass keeps
// tree cities to three roads so most have a slot left for a local road.
void BuildStreetTree(RoadLists& roads, Random& rng) {
  std::vector<std::pair<int, int>> edges;
  for (int city = 1; city <= kCityCount; ++city) {
    if (ColOf(city) + 1 < kGridSide) edges.emplace_back(city, city + 1);
    if (RowOf(city) + 1 < kGridSide) edges.emplace_back(city, city + kGridSide);
  }
  Shuffle(edges, rng);
  std::vector<int> parent(kCityCount + 1);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int x) {
    while (parent[static_cast<size_t>(x)] != x) {
      parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
      x = parent[static_cast<size_t>(x)];
    }
    return x;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (auto [a, b] : edges) {
      int ra = find(a), rb = find(b);
      if (ra == rb) continue;
      if (pass == 0 && (roads[static_cast<size_t>(a - 1)].size() >= 3 || roads[static_cast<size_t>(b - 1)].size() >= 3))
        continue;
      parent[static_cast<size_t>(ra)] = rb;
      AddRoad(roads, a, b);
      AddRoad(roads, b, a);
    }
  }
}

// Short roads on top of the tree: each city aims for 1 to 4 roads, mostly
// 2 or 3; new roads lead to cities one to three steps away, most often a
// grid neighbour, and half of them get a road back when there is room.
void AddLocalRoads(RoadLists& roads, Random& rng) {
  std::vector<int> order(kCityCount);
  std::iota(order.begin(), order.end(), 1);
  Shuffle(order, rng);
  for (int city : order) {
    int w = rng.Draw(20);
    size_t want = w < 2 ? 1 : w < 9 ? 2 : w < 16 ? 3 : 4;
    for (int tries = 0; tries < 12 && roads[static_cast<size_t>(city - 1)].size() < want; ++tries) {
      int p = rng.Draw(20);
      int d = p < 13 ? 1 : p < 18 ? 2 : 3;
      std::vector<int> near = CitiesAtDistance(city, d);
      int to = near[static_cast<size_t>(rng.Draw(static_cast<int>(near.size())))];
      if (AddRoad(roads, city, to) && rng.Draw(2) == 0) AddRoad(roads, to, city);
    }
  }
}

// A few highways across the map, so a player who finds one can cover
// ground fast. Cities without a free slot are skipped.
void AddLongRoads(RoadLists& roads, Random& rng) {
  int built = 0;
  for (int tries = 0; built < kLongRoadCount && tries < 50 * kLongRoadCount; ++tries) {
    int from = rng.Draw(kCityCount) + 1;
    int to = rng.Draw(kCityCount) + 1;
    if (GridDistance(from, to) < kLongRoadMinDistance || !AddRoad(roads, from, to)) continue;
    ++built;
    if (rng.Draw(2) == 0) AddRoad(roads, to, from);
  }
}

}  // namespace

int GridDistance(int cityA, int cityB) {
  return std::abs(RowOf(cityA) - RowOf(cityB)) + std::abs(ColOf(cityA) - ColOf(cityB));
}

std::vector<int16_t> RoadsOf(const CityRecord& c) {
  std::vector<int16_t> out;
  for (int16_t r : {c.RoadA, c.RoadB, c.RoadC, c.RoadD})
    if (r != -1) out.push_back(r);
  return out;
}

CityMap MakeMap(Random& rng) {
  CityMap map(kCityCount);
  for (int i = 0; i < kCityCount; ++i) map[static_cast<size_t>(i)].CityNo = static_cast<int16_t>(i + 1);
  RoadLists roads(kCityCount);
  BuildStreetTree(roads, rng);
  AddLocalRoads(roads, rng);
  AddLongRoads(roads, rng);
  RepairLists(roads, rng);  // the tree already connects everything; this is the guard
  for (auto& r : roads) Shuffle(r, rng);
  ListsToMap(roads, map);
  return map;
}

bool RoadsStronglyConnected(const CityMap& map) {
  if (map.empty()) return false;
  RoadLists roads(map.size());
  for (size_t i = 0; i < map.size(); ++i)
    for (int16_t to : RoadsOf(map[i])) roads[i].push_back(to);
  return AllSeen(Reach(roads, true)) && AllSeen(Reach(roads, false));
}

int RepairRoads(CityMap& map, Random& rng) {
  if (map.size() != static_cast<size_t>(kCityCount)) throw std::logic_error("road map must hold 1600 cities");
  RoadLists roads = ListsFromMap(map);
  int changed = RepairLists(roads, rng);
  ListsToMap(roads, map);
  return changed;
}

std::string CheckRoads(const CityMap& map) {
  if (map.size() != static_cast<size_t>(kCityCount))
    return "map holds " + std::to_string(map.size()) + " cities, not " + std::to_string(kCityCount);
  for (size_t i = 0; i < map.size(); ++i) {
    const CityRecord& c = map[i];
    int city = static_cast<int>(i) + 1;
    std::string where = "city " + std::to_string(city) + ": ";
    if (c.CityNo != city) return where + "CityNo is " + std::to_string(c.CityNo);
    const int16_t slots[kRoadSlots] = {c.RoadA, c.RoadB, c.RoadC, c.RoadD};
    bool gap = false;
    for (int s = 0; s < kRoadSlots; ++s) {
      if (slots[s] == -1) {
        gap = true;
        continue;
      }
      std::string slot = std::string("road ") + static_cast<char>('A' + s);
      if (gap) return where + slot + " follows an empty slot";
      if (!ValidCity(slots[s])) return where + slot + " leads to " + std::to_string(slots[s]);
      if (slots[s] == city) return where + slot + " leads to itself";
      for (int t = 0; t < s; ++t)
        if (slots[t] == slots[s]) return where + slot + " repeats a road to " + std::to_string(slots[s]);
    }
    if (slots[0] == -1) return where + "no roads";
  }
  if (!RoadsStronglyConnected(map)) return "some city cannot be reached from every other by road";
  return "";
}

std::string CheckFreshMap(const CityMap& map) {
  std::string fault = CheckRoads(map);
  if (!fault.empty()) return fault;
  for (const CityRecord& c : map) {
    std::string where = "city " + std::to_string(c.CityNo) + ": ";
    if (c.OccupantHead != 0) return where + "OccupantHead is " + std::to_string(c.OccupantHead);
    if (c.DefenseCars != 0 || c.DefenseHenchmen != 0 || c.DefenseMotorcycles != 0) return where + "has a defence force";
    if (c.Defender != -1) return where + "Defender is " + std::to_string(c.Defender);
  }
  return "";
}

}  // namespace gravlok
