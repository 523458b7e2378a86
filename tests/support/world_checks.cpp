#include "support/world_checks.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <optional>

#include "files/file_names.h"
#include "game/casualties.h"
#include "game/fleet.h"
#include "support/rig.h"

namespace gravlok::testing {

namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// A game file's bytes; none when it is missing.
using FileReader = std::function<std::optional<std::vector<uint8_t>>(const char* name)>;

// The whole records of a file, or none (and the name noted) when it is missing.
std::vector<std::vector<uint8_t>> RecordsOf(const FileReader& read, const char* name, size_t size, size_t& bytes,
                                            std::vector<std::string>& missing) {
  std::optional<std::vector<uint8_t>> file = read(name);
  if (!file) {
    missing.push_back(name);
    return {};
  }
  const std::vector<uint8_t>& all = *file;
  bytes = all.size();
  std::vector<std::vector<uint8_t>> records;
  for (size_t at = 0; at + size <= all.size(); at += size)
    records.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                         all.begin() + static_cast<std::ptrdiff_t>(at + size));
  return records;
}

bool InCount(int32_t n) { return n >= 0 && n <= kFleetLimit; }

// The record numbers of the chain from first, linked through next(n); fails
// on a number outside 1..last or a chain longer than the file (a loop).
template <typename Next>
AssertionResult WalkChain(int16_t first, int32_t last, Next next, std::vector<int32_t>& out, const std::string& what) {
  int32_t n = first;
  for (int32_t steps = 0; n != 0; ++steps) {
    if (n < 1 || n > last) return AssertionFailure() << what << " reaches record " << n << ", outside 1.." << last;
    if (steps > last) return AssertionFailure() << what << " loops";
    out.push_back(n);
    n = next(n);
  }
  return AssertionSuccess();
}

WorldOnDisk ReadWorldThrough(const FileReader& dir) {
  WorldOnDisk w;
  for (const auto& r : RecordsOf(dir, kPlayerFileName, kPlayerRecordSize, w.playerBytes, w.missing))
    w.players.push_back(DecodePlayer(r));
  for (const auto& r : RecordsOf(dir, kMapFileName, kCityRecordSize, w.mapBytes, w.missing))
    w.cities.push_back(DecodeCity(r));
  auto join = RecordsOf(dir, kJoinFileName, kJoinRecordSize, w.joinBytes, w.missing);
  for (size_t n = 0; n < join.size(); ++n) {
    if (n == 0) w.joinHeader = DecodeJoinHeader(join[0]);
    w.links.push_back(n == 0 ? OccupantLink{} : DecodeLink(join[n]));
  }
  auto courier = RecordsOf(dir, kCourierFileName, kCourierRecordSize, w.courierBytes, w.missing);
  for (size_t n = 0; n < courier.size(); ++n) {
    if (n == 0) w.courierHeader = DecodeCourierHeader(courier[0]);
    w.couriers.push_back(n == 0 ? CourierRecord{} : DecodeCourier(courier[n]));
  }
  for (const auto& r : RecordsOf(dir, kGangFileName, kNpcRecordSize, w.gangBytes, w.missing))
    w.gangs.push_back(DecodeNpc(r));
  for (const auto& r : RecordsOf(dir, kMessageFileName, kMessageRecordSize, w.messageBytes, w.missing))
    w.messages.push_back(DecodeMessage(r));
  return w;
}

}  // namespace

WorldOnDisk ReadWorld(const std::string& dir) {
  return ReadWorldThrough([&](const char* name) -> std::optional<std::vector<uint8_t>> {
    std::ifstream in(std::filesystem::path(dir) / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  });
}

WorldOnDisk ReadWorld(const VisitRig& rig) {
  return ReadWorldThrough([&](const char* name) -> std::optional<std::vector<uint8_t>> {
    if (!rig.Has(name)) return std::nullopt;
    return rig.Bytes(name);
  });
}

AssertionResult DeployedTotalsMatchMap(const WorldOnDisk& w, const PlayerRecord* inMemory) {
  struct Totals {
    int henchmen = 0, motorcycles = 0, cars = 0;
  };
  std::map<int, Totals> onMap;
  for (const CityRecord& c : w.cities) {
    bool any = c.DefenseHenchmen != 0 || c.DefenseMotorcycles != 0 || c.DefenseCars != 0;
    if (any != (c.Defender != -1))
      return AssertionFailure() << "city " << c.CityNo << " has Defender " << c.Defender << " with forces "
                                << c.DefenseHenchmen << "/" << c.DefenseMotorcycles << "/" << c.DefenseCars;
    if (!any) continue;
    Totals& t = onMap[c.Defender];
    t.henchmen += c.DefenseHenchmen;
    t.motorcycles += c.DefenseMotorcycles;
    t.cars += c.DefenseCars;
  }
  for (PlayerRecord p : w.players) {
    if (p.PlayerNo == -1) continue;
    if (inMemory && inMemory->PlayerNo == p.PlayerNo) p = *inMemory;
    Totals t = onMap[p.PlayerNo];
    onMap.erase(p.PlayerNo);
    if (p.DeployedHenchmen != t.henchmen || p.DeployedMotorcycles != t.motorcycles || p.DeployedCars != t.cars)
      return AssertionFailure() << p.Alias << " (player " << p.PlayerNo << ") has deployed " << p.DeployedHenchmen
                                << "/" << p.DeployedMotorcycles << "/" << p.DeployedCars
                                << " (henchmen/motorcycles/cars) but the map holds " << t.henchmen << "/"
                                << t.motorcycles << "/" << t.cars;
  }
  if (!onMap.empty())
    return AssertionFailure() << "a city is defended by player " << onMap.begin()->first
                              << ", who is not in player.dat";
  return AssertionSuccess();
}

AssertionResult RecordsInRange(const WorldOnDisk& w) {
  if (!w.missing.empty()) return AssertionFailure() << w.missing.front() << " is missing";
  struct File {
    const char* name;
    size_t bytes, size;
  };
  for (const File& f :
       {File{kPlayerFileName, w.playerBytes, kPlayerRecordSize}, File{kMapFileName, w.mapBytes, kCityRecordSize},
        File{kJoinFileName, w.joinBytes, kJoinRecordSize}, File{kCourierFileName, w.courierBytes, kCourierRecordSize},
        File{kGangFileName, w.gangBytes, kNpcRecordSize}, File{kMessageFileName, w.messageBytes, kMessageRecordSize}})
    if (f.bytes % f.size != 0)
      return AssertionFailure() << f.name << " ends in a torn record (" << f.bytes << " bytes)";
  if (w.cities.size() != static_cast<size_t>(kCityCount))
    return AssertionFailure() << "map.dat holds " << w.cities.size() << " cities";
  for (size_t i = 0; i < w.cities.size(); ++i) {
    const CityRecord& c = w.cities[i];
    if (c.CityNo != static_cast<int>(i) + 1)
      return AssertionFailure() << "record " << i << " of map.dat is city " << c.CityNo;
    if (!InCount(c.DefenseHenchmen) || !InCount(c.DefenseMotorcycles) || !InCount(c.DefenseCars))
      return AssertionFailure() << "city " << c.CityNo << " has defence forces " << c.DefenseHenchmen << "/"
                                << c.DefenseMotorcycles << "/" << c.DefenseCars;
  }
  for (size_t i = 0; i < w.players.size(); ++i) {
    const PlayerRecord& p = w.players[i];
    if (p.PlayerNo == -1) continue;
    if (p.PlayerNo != static_cast<int>(i))
      return AssertionFailure() << "record " << i << " of player.dat has PlayerNo " << p.PlayerNo;
    struct Count {
      const char* name;
      int16_t value;
    };
    for (const Count& c : {Count{"Henchmen", p.Henchmen}, Count{"Motorcycles", p.Motorcycles}, Count{"Cars", p.Cars},
                           Count{"EighteenWheelers", p.EighteenWheelers}, Count{"DeployedHenchmen", p.DeployedHenchmen},
                           Count{"DeployedMotorcycles", p.DeployedMotorcycles}, Count{"DeployedCars", p.DeployedCars},
                           Count{"TurnsLeft", p.TurnsLeft}, Count{"MissionCount", p.MissionCount}})
      if (!InCount(c.value))
        return AssertionFailure() << p.Alias << " (player " << i << ") has " << c.name << " " << c.value;
    if (p.Money < 0 || p.Money > kMoneyCeiling)
      return AssertionFailure() << p.Alias << " (player " << i << ") has Money " << p.Money;
    if (p.City < 1 || p.City > kCityCount)
      return AssertionFailure() << p.Alias << " (player " << i << ") is in city " << p.City;
    if (p.Destroyed != 'Y' && p.Destroyed != 'N')
      return AssertionFailure() << p.Alias << " (player " << i << ") has Destroyed '" << p.Destroyed << "'";
  }
  return AssertionSuccess();
}

AssertionResult OccupantListsMatchPlayers(const WorldOnDisk& w) {
  if (w.links.empty()) return AssertionFailure() << "joinfile.dat has no header";
  const int32_t last = w.joinHeader.LastRecord;
  if (static_cast<size_t>(last) + 1 != w.links.size())
    return AssertionFailure() << "joinfile.dat holds " << w.links.size() << " records but LastRecord is " << last;
  std::map<int32_t, std::string> owner;  // link record -> the chain it was met in
  auto next = [&](int32_t n) { return w.links[static_cast<size_t>(n)].Next; };
  auto claim = [&](const std::vector<int32_t>& chain, const std::string& what) -> AssertionResult {
    for (int32_t n : chain) {
      auto [it, fresh] = owner.emplace(n, what);
      if (!fresh) return AssertionFailure() << "link " << n << " is in " << it->second << " and in " << what;
    }
    return AssertionSuccess();
  };
  std::vector<int32_t> chain;
  if (auto r = WalkChain(w.joinHeader.FreeHead, last, next, chain, "the free list of links"); !r) return r;
  if (auto r = claim(chain, "the free list of links"); !r) return r;

  std::map<int, std::vector<int16_t>> listsHolding;  // player -> the cities whose lists hold him
  for (const CityRecord& c : w.cities) {
    chain.clear();
    std::string what = "the list of city " + std::to_string(c.CityNo);
    if (auto r = WalkChain(c.OccupantHead, last, next, chain, what); !r) return r;
    if (auto r = claim(chain, what); !r) return r;
    for (int32_t n : chain) listsHolding[w.links[static_cast<size_t>(n)].Player].push_back(c.CityNo);
  }
  for (int32_t n = 1; n <= last; ++n)
    if (!owner.count(n)) return AssertionFailure() << "link " << n << " is in no list and not free";

  for (const PlayerRecord& p : w.players) {
    if (p.PlayerNo == -1) continue;
    std::vector<int16_t> cities = listsHolding[p.PlayerNo];
    listsHolding.erase(p.PlayerNo);
    std::vector<int16_t> want;
    if (p.Destroyed != 'Y') want.push_back(p.City);
    if (cities != want) {
      auto failure = AssertionFailure() << p.Alias << " (player " << p.PlayerNo << ", "
                                        << (p.Destroyed == 'Y' ? "destroyed" : "in city " + std::to_string(p.City))
                                        << ") stands in the lists of cities";
      for (int16_t c : cities) failure << " " << c;
      if (cities.empty()) failure << " (none)";
      return failure;
    }
  }
  if (!listsHolding.empty())
    return AssertionFailure() << "the list of city " << listsHolding.begin()->second.front() << " holds player "
                              << listsHolding.begin()->first << ", who is not in player.dat";
  return AssertionSuccess();
}

AssertionResult CourierChainsCover(const WorldOnDisk& w) {
  if (w.couriers.empty()) return AssertionFailure() << "courrier.dat has no header";
  const int32_t last = w.courierHeader.LastRecord;
  if (static_cast<size_t>(last) + 1 != w.couriers.size() || w.courierBytes % kCourierRecordSize != 0)
    return AssertionFailure() << "courrier.dat is " << w.courierBytes << " bytes but LastRecord is " << last;
  auto next = [&](int32_t n) { return w.couriers[static_cast<size_t>(n)].NextRecord; };
  std::map<int32_t, std::string> owner;
  auto walk = [&](int16_t first, const std::string& what) -> AssertionResult {
    std::vector<int32_t> chain;
    if (auto r = WalkChain(first, last, next, chain, what); !r) return r;
    for (int32_t n : chain) {
      auto [it, fresh] = owner.emplace(n, what);
      if (!fresh) return AssertionFailure() << "courier record " << n << " is in " << it->second << " and in " << what;
    }
    return AssertionSuccess();
  };
  if (auto r = walk(w.courierHeader.FreeHead, "the free list"); !r) return r;
  for (const PlayerRecord& p : w.players) {
    if (p.PlayerNo == -1) continue;
    if (auto r = walk(p.FirstMission, "the chain of " + p.Alias + " (player " + std::to_string(p.PlayerNo) + ")"); !r)
      return r;
  }
  for (int32_t n = 1; n <= last; ++n)
    if (!owner.count(n)) return AssertionFailure() << "courier record " << n << " is in no chain";
  return AssertionSuccess();
}

AssertionResult MissionCountsMatchChains(const WorldOnDisk& w) {
  if (w.couriers.empty()) return AssertionFailure() << "courrier.dat has no header";
  const int32_t last = static_cast<int32_t>(w.couriers.size()) - 1;
  auto next = [&](int32_t n) { return w.couriers[static_cast<size_t>(n)].NextRecord; };
  for (const PlayerRecord& p : w.players) {
    if (p.PlayerNo == -1) continue;
    std::vector<int32_t> chain;
    std::string what = "the chain of " + p.Alias + " (player " + std::to_string(p.PlayerNo) + ")";
    if (auto r = WalkChain(p.FirstMission, last, next, chain, what); !r) return r;
    if (static_cast<size_t>(p.MissionCount) != chain.size())
      return AssertionFailure() << p.Alias << " (player " << p.PlayerNo << ") has MissionCount " << p.MissionCount
                                << " but his chain from record " << p.FirstMission << " holds " << chain.size();
  }
  return AssertionSuccess();
}

AssertionResult GangFileInShape(const WorldOnDisk& w) {
  if (w.gangBytes % kNpcRecordSize != 0) return AssertionFailure() << "npc.dat ends in a torn record";
  if (w.gangs.size() > static_cast<size_t>(kMaxGangs))
    return AssertionFailure() << "npc.dat holds " << w.gangs.size() << " records";
  for (size_t i = 0; i < w.gangs.size(); ++i) {
    const NpcRecord& n = w.gangs[i];
    if (n.RecordNo != static_cast<int>(i))
      return AssertionFailure() << "record " << i << " of npc.dat (" << n.Name << ") has RecordNo " << n.RecordNo;
    if (n.Strength > 0 && (n.City < 1 || n.City > kCityCount))
      return AssertionFailure() << n.Name << " (record " << i << ") is alive in city " << n.City;
  }
  return AssertionSuccess();
}

}  // namespace gravlok::testing
