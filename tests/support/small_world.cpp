#include "support/small_world.h"

#include "files/file_names.h"
#include "files/message_file.h"

namespace gravlok::testing {

namespace {

template <typename Record, typename Encode>
void Append(std::vector<uint8_t>& to, const Record& r, Encode encode) {
  std::vector<uint8_t> bytes = encode(r);
  to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

SmallWorld::SmallWorld() {
  for (int n = 1; n <= kCityCount; ++n) {
    CityRecord c;
    c.CityNo = static_cast<int16_t>(n);
    c.RoadA = static_cast<int16_t>(n % kCityCount + 1);
    cities.push_back(c);
  }
  PlayerRecord ann = ReturningPlayer(0, "Ann", 3);
  ann.Money = 5000;
  ann.DeployedHenchmen = 4;
  ann.DeployedCars = 1;
  ann.FirstMission = 2;
  ann.MissionCount = 2;
  ann.EighteenWheelers = 2;
  PlayerRecord bob = ReturningPlayer(1, "Bob", 3);
  bob.Alignment = -7;
  PlayerRecord free;
  free.PlayerNo = -1;
  PlayerRecord cat = ReturningPlayer(3, "Cat", 1);
  cat.Destroyed = 'Y';
  cat.DestroyedBy = "Rangers";
  PlayerRecord dan = ReturningPlayer(4, "Dan", 7);
  dan.FirstMission = 3;
  dan.MissionCount = 1;
  players = {ann, bob, free, cat, dan};

  City(3).OccupantHead = 2;
  City(7).OccupantHead = 3;
  City(5).DefenseHenchmen = 4;
  City(5).DefenseCars = 1;
  City(5).Defender = 0;
  links = {{}, {0, 0}, {1, 1}, {4, 0}, {0, 0}};
  joinHeader = {4, 4};
  couriers = {{}, {2, 5, 40, 12, 20, 0}, {-3, 2, 9, 4, 8, 1}, {1, 1, 8, 3, 3, 0}, {}};
  courierHeader.LastRecord = 4;
  courierHeader.FreeHead = 4;
  gangs = {{"Rangers", 0, 20, 10, 1}, {"Nomads", 1, 0, 20, 0}};
}

std::map<std::string, std::vector<uint8_t>> SmallWorld::Files() const {
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<uint8_t>& player = files[kPlayerFileName];
  for (const PlayerRecord& p : players) Append(player, p, EncodePlayer);
  std::vector<uint8_t>& map = files[kMapFileName];
  for (const CityRecord& c : cities) Append(map, c, EncodeCity);
  std::vector<uint8_t>& join = files[kJoinFileName] = EncodeJoinHeader(joinHeader);
  for (size_t n = 1; n < links.size(); ++n) Append(join, links[n], EncodeLink);
  std::vector<uint8_t>& courier = files[kCourierFileName] = EncodeCourierHeader(courierHeader);
  for (size_t n = 1; n < couriers.size(); ++n) Append(courier, couriers[n], EncodeCourier);
  std::vector<uint8_t>& npc = files[kGangFileName];
  for (const NpcRecord& g : gangs) Append(npc, g, EncodeNpc);
  files[kMessageFileName] = {};
  return files;
}

void SmallWorld::WriteTo(const TempDir& dir) const {
  for (const auto& [name, bytes] : Files()) WriteBytes(dir.File(name), bytes);
}

Opened::Opened(const TempDir& dir, FileCalls& calls) : fs(dir.path(), calls) {
  players = fs.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  map = fs.OpenRecords(kMapFileName, kCityRecordSize);
  join = fs.OpenRecords(kJoinFileName, kJoinRecordSize);
  courier = fs.OpenRecords(kCourierFileName, kCourierRecordSize);
  gangs = fs.OpenRecords(kGangFileName, kNpcRecordSize);
  messages = fs.OpenRecords(kMessageFileName, kMessageRecordSize);
}

}  // namespace gravlok::testing
