// A visit that shares the world with other nodes reads again, after each
// wait at the prompt, what they may have changed of what it keeps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "files/file_names.h"
#include "files/player_file.h"
#include "game/game.h"
#include "platform/files.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

// Ann's record as her visit leaves it, when another node's change (made by
// the X command through an open of its own, while she is at the prompt)
// and one of her own (the Y command) both come between her login and quit.
PlayerRecord AfterVisit(const std::function<void(PlayerRecord&)>& otherNode) {
  VisitRig rig;
  rig.WriteWorld();
  PlayerRecord ann = testing::ReturningPlayer(0, "Ann", 1);
  ann.Money = 1000;
  ann.DeployedHenchmen = 7;
  rig.PutPlayer(ann);
  rig.WriteDropFile("Ann");
  rig.game.Commands['X'] = [&rig, otherNode](Game& g) {
    PosixFileSystem other(rig.dir.path());
    std::unique_ptr<RecordFile> file = other.OpenRecords(kPlayerFileName, kPlayerRecordSize);
    PlayerRecord r = ReadPlayer(*file, g.CurrentPlayer.PlayerNo);
    otherNode(r);
    WritePlayer(*file, r);
  };
  rig.game.Commands['Y'] = [](Game& g) {
    g.CurrentPlayer.Money += 5;
    g.CurrentPlayer.Henchmen = static_cast<int16_t>(g.CurrentPlayer.Henchmen + 2);
  };
  rig.console.keys.Type("x\ry\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  return rig.PlayerOnDisk(0);
}

TEST(SharedWorld, WhatAnotherNodeChangedInTheCallersRecordStaysWithHisOwnChanges) {
  const PlayerRecord alone = AfterVisit([](PlayerRecord&) {});
  // An assault on a city he defends, and a raid that takes money.
  const PlayerRecord shared = AfterVisit([](PlayerRecord& r) {
    r.DeployedHenchmen = static_cast<int16_t>(r.DeployedHenchmen - 3);
    r.Money -= 40;
  });
  EXPECT_EQ(shared.DeployedHenchmen, alone.DeployedHenchmen - 3);
  EXPECT_EQ(shared.Money, alone.Money - 40);
  EXPECT_EQ(shared.Henchmen, alone.Henchmen) << "his own change stays";
  EXPECT_EQ(alone.Money, 1005);
}

}  // namespace
}  // namespace gravlok
