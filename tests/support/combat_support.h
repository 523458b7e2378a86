// Shared ground for the fight and occupation tests: the game files opened on
// the rig as a visit has them, and checks on those files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/player_file.h"
#include "support/rig.h"

namespace gravlok::testing {

// For every player in player.dat, his three deployed totals equal the sums
// of the defence forces of the cities on the map whose Defender he is, and
// every city has a Defender exactly when it has a force. inMemory, when
// given, stands in for that player's record on disk (the caller's record
// reaches the file only at shutdown).
::testing::AssertionResult DeployedTotalsMatchMap(const VisitRig& rig, const PlayerRecord* inMemory = nullptr);

struct PostedMessage {
  int16_t recipient, sender;
  std::string text;
  bool operator==(const PostedMessage&) const = default;
};
void PrintTo(const PostedMessage& m, std::ostream* os);
// Every message in smallmsg.msg, in file order.
std::vector<PostedMessage> MessagesOnDisk(const VisitRig& rig);

// A player record with a name, an alias and the date of an earlier day.
PlayerRecord MakePlayer(int16_t no, const std::string& alias, int16_t alignment, int16_t city);

// The world written and its files open on rig.game, as commands find them.
class GameFilesTest : public ::testing::Test {
 protected:
  GameFilesTest();
  void OpenFiles();
  // Makes p the caller, standing in his city.
  void Play(const PlayerRecord& p);
  const std::string& Out() const { return rig.console.transcript; }
  VisitRig rig;
  Game& g = rig.game;
};

}  // namespace gravlok::testing
