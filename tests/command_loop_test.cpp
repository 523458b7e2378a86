#include <gtest/gtest.h>

#include "game/command_loop.h"
#include "support/text.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::Count;

using testing::VisitRig;

class CommandLoopTest : public ::testing::Test {
 protected:
  CommandLoopTest() {
    rig.WriteWorld(100);
    rig.WriteDropFile("Sam");
    rig.Enrol();
    rig.game.Steps.MissionStep = [this](Game&) { steps += "m"; };
    rig.game.Steps.GangStep = [this](Game&) { steps += "g"; };
  }
  // A command that uses n turns (a negative n gives turns back).
  void Costs(char letter, int n) {
    rig.game.Commands[letter] = [this, letter, n](Game& g) {
      g.CurrentPlayer.TurnsLeft = static_cast<int16_t>(g.CurrentPlayer.TurnsLeft - n);
      steps += letter;
    };
  }
  VisitRig rig{testing::Storage::kMemory};
  std::string steps;
};

TEST_F(CommandLoopTest, DispatchesByFirstLetterAndCountsTurns) {
  Costs('S', 3);
  Costs('M', 1);
  Costs('B', 0);
  Costs('C', -2);
  rig.console.keys.Type("search\rm\rB\rC\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(steps, "SmgmgmgMmgBC") << "one mission step then one gang step per turn used";
  EXPECT_EQ(rig.game.CurrentPlayer.TurnsLeft, 100 - 3 - 1 + 2);
}

TEST_F(CommandLoopTest, GotoRunsItsOwnSteps) {
  Costs('G', 4);
  rig.console.keys.Type("g\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(steps, "G");
}

TEST_F(CommandLoopTest, UnknownLettersAndEmptyLinesShowHelpForFree) {
  rig.console.keys.Type("\rh\r?\rz\rq\rn\rq\r\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  const std::string& t = rig.console.transcript;
  EXPECT_EQ(Count(t, "A - <A>ttack\n"), 4u);
  EXPECT_NE(t.find("\nA - <A>ttack\nB - <B>uy from CDA\nC - <C>lassified city information\n"
                   "D - <D>isplay your player information\nF - <F>ight Rangers/Nomads\nG - <G>oto a city\n"
                   "I - <I>nquire about missions\nM - <M>ove\nO - <O>ccupy city\nP - <P>layers in your city\n"
                   "Q - <Q>uit\nR - <R>ank players\nS - <S>earch for henchmen\nT - <T>ype your missions\n"),
            std::string::npos);
  EXPECT_EQ(Count(t, "Quit [N]? "), 3u) << "N and Enter alone keep the game running";
  EXPECT_EQ(steps, "");
}

TEST_F(CommandLoopTest, TurnsLineBelowFiftyAndCdaGiftEveryTime) {
  rig.game.Commands['S'] = [](Game& g) { g.CurrentPlayer.TurnsLeft = 50; };
  rig.game.Commands['M'] = [](Game& g) {
    g.CurrentPlayer.TurnsLeft = 49;
    g.CurrentPlayer.EighteenWheelers = 0;
  };
  rig.console.keys.Type("s\rm\rm\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  const std::string& t = rig.console.transcript;
  EXPECT_NE(t.find("Command [Help] s\n\nCommand [Help] m"), std::string::npos) << "no turns line with 50 left";
  EXPECT_EQ(Count(t, "Turns: "), 2u);
  EXPECT_EQ(Count(t, "The local CDA chapter donates and 18-wheeler to you\n"
                     "in hopes that you will use it to better the world\n\nTurns: 49\n"),
            2u);
  EXPECT_EQ(rig.game.CurrentPlayer.EighteenWheelers, 1);
}

}  // namespace
}  // namespace gravlok
