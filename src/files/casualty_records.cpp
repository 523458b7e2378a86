#include "files/casualty_records.h"

#include <string>

#include "files/map_file.h"
#include "files/record_window.h"

namespace gravlok {

int ReleaseCities(RecordFile& map, PlayerRecord& player) {
  int released = 0;
  // The whole map in one read; each city released is written through the
  // window, so the map it holds stays as the file has it.
  RecordWindow cities(map, kCityCount);
  for (int index = 0; index < kCityCount; ++index) {
    CityRecord city = DecodeCity(cities.Record(index));
    if (city.Defender == player.PlayerNo) {
      player.DeployedHenchmen = static_cast<int16_t>(player.DeployedHenchmen - city.DefenseHenchmen);
      player.DeployedMotorcycles = static_cast<int16_t>(player.DeployedMotorcycles - city.DefenseMotorcycles);
      player.DeployedCars = static_cast<int16_t>(player.DeployedCars - city.DefenseCars);
      city.Defender = -1;
      city.DefenseHenchmen = 0;
      city.DefenseMotorcycles = 0;
      city.DefenseCars = 0;
      // Back where it was read, whatever its CityNo says.
      cities.Write(index, EncodeCity(city).data());
      ++released;
    }
    // Nothing left standing anywhere: the rest of the map cannot be his.
    if (player.DeployedHenchmen == 0 && player.DeployedMotorcycles == 0 && player.DeployedCars == 0) break;
  }
  return released;
}

void MarkDestroyed(RecordFile& map, PlayerRecord& victim, std::string_view destroyerName) {
  victim.Destroyed = 'Y';
  victim.DestroyedBy = std::string(destroyerName);
  // The count follows the list it counts.
  victim.MissionCount = 0;
  ReleaseCities(map, victim);
}

}  // namespace gravlok
