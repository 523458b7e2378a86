#include "support/forces_check.h"

#include <map>
#include <string>

#include "files/map_file.h"

namespace gravlok::testing {

::testing::AssertionResult DeployedTotalsMatchMap(const VisitRig& rig, const PlayerRecord* inMemory) {
  struct Totals {
    int henchmen = 0, motorcycles = 0, cars = 0;
  };
  std::map<int, Totals> onMap;
  std::vector<uint8_t> map = rig.Bytes("map.dat");
  for (size_t at = 0; at + kCityRecordSize <= map.size(); at += kCityRecordSize) {
    CityRecord c = DecodeCity(std::vector<uint8_t>(map.begin() + static_cast<std::ptrdiff_t>(at),
                                                   map.begin() + static_cast<std::ptrdiff_t>(at + kCityRecordSize)));
    bool any = c.DefenseHenchmen != 0 || c.DefenseMotorcycles != 0 || c.DefenseCars != 0;
    if (any != (c.Defender != -1))
      return ::testing::AssertionFailure() << "city " << c.CityNo << " has Defender " << c.Defender
                                           << " with forces " << c.DefenseHenchmen << "/" << c.DefenseMotorcycles
                                           << "/" << c.DefenseCars;
    if (!any) continue;
    Totals& t = onMap[c.Defender];
    t.henchmen += c.DefenseHenchmen;
    t.motorcycles += c.DefenseMotorcycles;
    t.cars += c.DefenseCars;
  }
  std::vector<uint8_t> players = rig.Bytes("player.dat");
  int32_t count = static_cast<int32_t>(players.size() / kPlayerRecordSize);
  for (int32_t n = 0; n < count; ++n) {
    PlayerRecord p = rig.PlayerOnDisk(n);
    if (p.PlayerNo == -1) continue;
    if (inMemory && inMemory->PlayerNo == p.PlayerNo) p = *inMemory;
    Totals t = onMap[p.PlayerNo];
    onMap.erase(p.PlayerNo);
    if (p.DeployedHenchmen != t.henchmen || p.DeployedMotorcycles != t.motorcycles || p.DeployedCars != t.cars)
      return ::testing::AssertionFailure()
             << p.Alias << " (player " << p.PlayerNo << ") has deployed " << p.DeployedHenchmen << "/"
             << p.DeployedMotorcycles << "/" << p.DeployedCars << " (henchmen/motorcycles/cars) but the map holds "
             << t.henchmen << "/" << t.motorcycles << "/" << t.cars;
  }
  if (!onMap.empty())
    return ::testing::AssertionFailure() << "a city is defended by player " << onMap.begin()->first
                                         << ", who is not in player.dat";
  return ::testing::AssertionSuccess();
}

}  // namespace gravlok::testing
