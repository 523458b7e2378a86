// A visit that shares the world with other nodes reads again, after each
// wait at the prompt, what they may have changed of what it keeps.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "files/file_names.h"
#include "files/gang_file.h"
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

// The living gangs in memory, by record, and their cities, as a visit sees
// them after another node (the X command, through an open of its own, with
// the world let go as at the prompt) moved one gang and wiped out the
// other. A visit that shares the world takes both; one that holds the world
// alone has nobody else to hear from.
TEST(SharedWorld, GangsAnotherNodeChangedAreTakenAtTheNextCommand) {
  struct Case {
    bool oneVisit;
    std::map<int16_t, int16_t> seen;
  };
  for (const Case& c : {Case{false, {{0, 777}}}, Case{true, {{0, 1500}, {1, 1600}}}}) {
    VisitRig rig;
    rig.WriteWorld();
    rig.PutPlayer(testing::ReturningPlayer(0, "Ann", 1));
    std::vector<uint8_t> gangs = EncodeNpc(NpcRecord{"Rangers", 0, 30, 1500, 1});
    const std::vector<uint8_t> second = EncodeNpc(NpcRecord{"Nomads", 1, 30, 1600, 0});
    gangs.insert(gangs.end(), second.begin(), second.end());
    rig.PutBytes(kGangFileName, gangs);
    rig.WriteDropFile("Ann");
    rig.game.OneVisit = c.oneVisit;
    rig.game.Commands['X'] = [&rig](Game& g) {
      // As while the caller waits at the prompt: the world let go, the other
      // node's unit, the world taken back.
      g.LetWorldGoAtWait = true;
      if (g.Turns) g.Turns->LetGo();
      {
        PosixFileSystem other(rig.dir.path());
        std::unique_ptr<RecordFile> file = other.OpenRecords(kGangFileName, kNpcRecordSize);
        file->Write(0, EncodeNpc(NpcRecord{"Rangers", 0, 30, 777, 1}));
        file->Write(1, EncodeNpc(NpcRecord{"Nomads", 1, 0, 1600, 0}));
      }
      if (g.Turns) g.Turns->TakeBack();
      g.LetWorldGoAtWait = false;
    };
    std::map<int16_t, int16_t> seen;
    rig.game.Commands['Y'] = [&seen](Game& g) {
      for (const GangList& bucket : g.GangBuckets)
        for (const GangNode* n = bucket.get(); n; n = n->Next.get())
          if (n->Strength > 0) seen[n->RecordNo] = n->City;
    };
    rig.console.keys.Type("x\ry\rq\ry\r");
    EXPECT_EQ(rig.Run(), 0);
    EXPECT_EQ(seen, c.seen) << (c.oneVisit ? "one visit" : "shared");
  }
}

}  // namespace
}  // namespace gravlok
