#include "support/combat_support.h"

#include <map>
#include <ostream>
#include <string>

#include "files/courier_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"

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

void PrintTo(const PostedMessage& m, std::ostream* os) {
  *os << "to " << m.recipient << " from " << m.sender << ": \"" << m.text << "\"";
}

std::vector<PostedMessage> MessagesOnDisk(const VisitRig& rig) {
  std::vector<uint8_t> bytes = rig.Bytes("smallmsg.msg");
  std::vector<PostedMessage> out;
  for (size_t at = 0; at + kMessageRecordSize <= bytes.size(); at += kMessageRecordSize) {
    MessageRecord m = DecodeMessage(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                         bytes.begin() + static_cast<std::ptrdiff_t>(at + kMessageRecordSize)));
    out.push_back(PostedMessage{m.Recipient, m.Sender, m.Text});
  }
  return out;
}

PlayerRecord MakePlayer(int16_t no, const std::string& alias, int16_t alignment, int16_t city) {
  PlayerRecord p;
  p.PlayerNo = no;
  p.Name = "Name of " + alias;
  p.Alias = alias;
  p.Alignment = alignment;
  p.City = city;
  p.LastDay = 1;
  p.LastMonth = 1;
  p.LastYear = 2026;
  return p;
}

GameFilesTest::GameFilesTest() {
  rig.WriteWorld();
  g.StartTime = rig.clock.Now();
  g.TimeLimit = 60;
}

void GameFilesTest::OpenFiles() {
  g.MapFile = rig.files.OpenRecords("map.dat", kCityRecordSize);
  g.PlayerFile = rig.files.OpenRecords("player.dat", kPlayerRecordSize);
  g.JoinFile = rig.files.OpenRecords("joinfile.dat", kJoinRecordSize);
  g.MessageFile = rig.files.OpenRecords("smallmsg.msg", kMessageRecordSize);
  g.CourierFile = rig.files.OpenRecords("courrier.dat", kCourierRecordSize);
}

void GameFilesTest::Play(const PlayerRecord& p) {
  g.CurrentPlayer = p;
  g.CurrentCity = ReadCity(*g.MapFile, p.City);
}

}  // namespace gravlok::testing
