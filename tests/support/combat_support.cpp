#include "support/combat_support.h"

#include <ostream>
#include <string>

#include "files/courier_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "support/world_checks.h"

namespace gravlok::testing {

::testing::AssertionResult DeployedTotalsMatchMap(const VisitRig& rig, const PlayerRecord* inMemory) {
  return DeployedTotalsMatchMap(ReadWorld(rig), inMemory);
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
