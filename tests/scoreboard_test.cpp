#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "door/terminal.h"
#include "game/scoreboard_view.h"
#include "score/scoreboard.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

PlayerRecord Player(int16_t no, const std::string& alias, int16_t alignment, int32_t money) {
  PlayerRecord p;
  p.PlayerNo = no;
  p.Name = "Name of " + alias;
  p.Alias = alias;
  p.Alignment = alignment;
  p.Money = money;
  return p;
}

const char kHeader[] =
    "\r\n"
    "(-=)(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)(=-)\r\n"
    "(-=)              G R A V L O K              (=-)\r\n"
    "(-=)                 v 3.00                  (=-)\r\n"
    "(-=)               Scoreboard                (=-)\r\n"
    "(-=)(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)(=-)\r\n"
    "\r\n"
    "Last updated at 9:5:7 3-3-2027\r\n"
    "\r\n"
    " Rank      Player Name                    Score\r\n"
    "======    =============                  ========\r\n"
    "\r\n";

std::string ScreenForm(std::string file) {
  std::string s;
  for (char c : file)
    if (c != '\r') s += c;
  return s;
}

TEST(PlayerScore, WorthOfMoneyAndWholeFleet) {
  PlayerRecord full = Player(0, "Full", 0, 1000000);
  full.Henchmen = full.DeployedHenchmen = full.Motorcycles = full.DeployedMotorcycles = 32000;
  full.Cars = full.DeployedCars = full.EighteenWheelers = 32000;
  EXPECT_EQ(PlayerScore(full), 1000000 + 10 * 64000 + 85 * 64000 + 250 * 64000 + 3000 * 32000 + 1);

  PlayerRecord rich = full;
  rich.Money = std::numeric_limits<int32_t>::max() - 5;
  EXPECT_EQ(PlayerScore(rich), std::numeric_limits<int32_t>::max()) << "held at the 32-bit limit, not wrapped";

  PlayerRecord broke = Player(0, "Broke", 0, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(PlayerScore(broke), std::numeric_limits<int32_t>::min() + 1);

  for (char mark : {'Y', 'X', ' '}) {
    PlayerRecord gone = full;
    gone.Destroyed = mark;
    EXPECT_EQ(PlayerScore(gone), 0) << "Destroyed '" << mark << "'";
  }
}

class ScoreboardTest : public ::testing::Test {
 protected:
  ScoreboardTest() {
    rig.WriteWorld();
    rig.clock.Set(2027, 3, 3, 9, 5, 7);
  }
  void Open() { g.PlayerFile = rig.files.OpenRecords("player.dat", kPlayerRecordSize); }
  std::string File() const {
    std::vector<uint8_t> b = rig.Bytes(kScoreboardFileName);
    return std::string(b.begin(), b.end());
  }
  const std::string& Out() const { return rig.console.transcript; }
  // Ranked lines on the screen: those after the header.
  size_t RankedLinesShown() const {
    size_t at = Out().find("========\n\n");
    if (at == std::string::npos) return 0;
    std::string rest = Out().substr(at + 10);
    return static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n'));
  }
  VisitRig rig{testing::Storage::kMemory};
  Game& g = rig.game;
};

TEST_F(ScoreboardTest, FileMatchesByteForByte) {
  PlayerRecord max = Player(0, "Max", 3, 100);
  max.Henchmen = 10;
  max.Motorcycles = 2;
  max.Cars = 1;
  max.EighteenWheelers = 1;
  max.DeployedHenchmen = 5;
  max.DeployedMotorcycles = 1;
  max.DeployedCars = 2;  // 100 + 150 + 255 + 750 + 3000 + 1 = 4256
  rig.PutPlayer(max);
  PlayerRecord gone = Player(1, "Gone", 0, 999999);
  gone.Destroyed = 'Y';
  rig.PutPlayer(gone);
  PlayerRecord free = Player(-1, "Free", 0, 5000000);
  rig.PutPlayer(free, 2);
  rig.PutPlayer(Player(3, "Tie", 0, 4255));  // ties with Max, read later
  PlayerRecord rider = Player(4, "Dark Rider", -20, 0);
  rig.PutPlayer(rider);
  PlayerRecord alsoGone = Player(5, "Also Gone", -1, 0);
  alsoGone.Destroyed = 'Y';
  rig.PutPlayer(alsoGone);
  rig.PutPlayer(Player(6, "Poor", 0, 0));
  Open();
  // The caller's standing of this visit, not the one on disk.
  g.CurrentPlayer = rider;
  g.CurrentPlayer.Money = 50000;
  g.CurrentPlayer.EighteenWheelers = 2;

  WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, 10, true);

  const std::string expected = std::string(kHeader) +
                               "    1     < Dark Rider                      56001\r\n"
                               "    2     > Tie                              4256\r\n"
                               "    3     > Max                              4256\r\n"
                               "    4     > Poor                                1\r\n"
                               "    5     < Also Gone                        Dead\r\n"
                               "    6     > Gone                             Dead\r\n";
  EXPECT_EQ(File(), expected);
  EXPECT_EQ(Out(), "[Generating Scoreboard.....]\n" + ScreenForm(expected));
}

TEST_F(ScoreboardTest, EmptyPlayerFileGivesTheHeaderAlone) {
  rig.PutPlayer(Player(-1, "Free", 0, 0), 0);
  Open();
  WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, 10, true);
  EXPECT_EQ(File(), kHeader);
}

TEST_F(ScoreboardTest, FileGetsTenRankedLinesScreenGetsAll) {
  for (int16_t n = 0; n < 12; ++n) rig.PutPlayer(Player(n, std::string("P").append(std::to_string(n)), 0, 1000 * n));
  Open();
  WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, 12, true);
  EXPECT_EQ(RankedLinesShown(), 12u);
  const std::string file = File();
  EXPECT_NE(file.find("   10     > P2 "), std::string::npos);
  EXPECT_EQ(file.find("   11 "), std::string::npos);
  EXPECT_EQ(file.size(), sizeof(kHeader) - 1 + 10 * 51);
}

TEST_F(ScoreboardTest, RankingOnlyTheFirstHundredFiftyPlayers) {
  char alias[8];
  for (int16_t n = 0; n < 200; ++n) {
    snprintf(alias, sizeof alias, "P%03d", n);
    rig.PutPlayer(Player(n, alias, 0, n));  // later players are richer
  }
  Open();
  WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, 150, false);
  EXPECT_EQ(RankedLinesShown(), 150u);
  EXPECT_NE(Out().find("\n    1     > P149"), std::string::npos);
  EXPECT_NE(Out().find("\n  150     > P000"), std::string::npos);
  EXPECT_EQ(Out().find("P150"), std::string::npos) << "players past the first 150 are not ranked at all";
  EXPECT_FALSE(rig.files.Exists(kScoreboardFileName));
}

TEST_F(ScoreboardTest, AShortBoardIsTheTopOfTheWholeOne) {
  // Ties on either side of every cut: among equal scores the player read
  // later ranks higher, whatever the count.
  const std::pair<const char*, int32_t> players[] = {{"A", 4}, {"B", 2}, {"C", 4}, {"D", -3}, {"E", 2},
                                                     {"F", 4}, {"G", -3}, {"H", 2}, {"I", 9}};
  int16_t no = 0;
  for (auto [alias, money] : players) rig.PutPlayer(Player(no++, alias, 0, money));
  Open();
  const char* const best[] = {"I", "F", "C", "A", "H", "E", "B", "G", "D"};
  std::string whole;
  AppendRankedLines(whole, *g.PlayerFile, nullptr, 9);
  for (int place = 0; place < 9; ++place) {
    size_t line = 0;
    for (int k = 0; k < place; ++k) line = whole.find("\r\n", line) + 2;
    EXPECT_EQ(whole.substr(line + 12, 2), std::string(best[place]) + " ") << "place " << place + 1 << "\n" << whole;
  }
  for (int count = 0; count <= 9; ++count) {
    std::string top;
    AppendRankedLines(top, *g.PlayerFile, nullptr, count);
    size_t end = 0;
    for (int k = 0; k < count; ++k) end = whole.find("\r\n", end) + 2;
    EXPECT_EQ(top, whole.substr(0, end)) << "count " << count;
    // The sysop's rows, in their pieces, say the same.
    std::string rows;
    for (const ScoreRow& r : RankPlayers(*g.PlayerFile, nullptr, count)) rows += r.lead + r.padding + r.score + "\r\n";
    EXPECT_EQ(rows, top) << "count " << count;
  }
}

TEST(ScoreboardScan, FreeRecordsAtTheStartLeaveTheFirstHundredFiftyPlayersRanked) {
  VisitRig rig{testing::Storage::kDisk};
  rig.WriteWorld();
  char alias[8];
  for (int16_t n = 0; n < 230; ++n) {
    snprintf(alias, sizeof alias, "P%03d", n);
    // Records 0-39 and 100-119 are free; the players in the others are
    // richer the later they are read.
    const bool free = n < 40 || (n >= 100 && n < 120);
    rig.PutPlayer(Player(free ? -1 : n, alias, 0, 1000 * n), n);
  }
  auto players = rig.files.OpenRecords("player.dat", kPlayerRecordSize);
  std::string board;
  AppendRankedLines(board, *players, nullptr, kMaxScoreEntries);
  EXPECT_EQ(std::count(board.begin(), board.end(), '\n'), 150);
  EXPECT_EQ(board.rfind("    1     > P209 ", 0), 0u) << board.substr(0, 60);
  EXPECT_NE(board.find("\r\n  150     > P040 "), std::string::npos);
  EXPECT_EQ(board.find("P039"), std::string::npos);
  EXPECT_EQ(board.find("P100"), std::string::npos);
  EXPECT_EQ(board.find("P210"), std::string::npos) << "the 151st player is not ranked";
}

TEST_F(ScoreboardTest, CountLimitsTheLinesShown) {
  for (int16_t n = 0; n < 3; ++n) rig.PutPlayer(Player(n, std::string("P").append(std::to_string(n)), 0, n));
  Open();
  const std::pair<int16_t, size_t> cases[] = {{10, 3}, {2, 2}, {0, 0}, {-1, 0}};
  for (auto [count, shown] : cases) {
    rig.console.transcript.clear();
    WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, count, false);
    EXPECT_EQ(RankedLinesShown(), shown) << "count " << count;
  }
}

TEST_F(ScoreboardTest, LongAliasAndWideScoreKeepTheLineWhole) {
  rig.PutPlayer(Player(0, std::string(26, 'A') + "wxyz", 0, 0));
  rig.PutPlayer(Player(1, "Big", 0, 123456789));
  Open();
  WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, 10, false);
  EXPECT_NE(Out().find("\n    1     > Big                          123456790\n"), std::string::npos) << Out();
  EXPECT_NE(Out().find("\n    2     > AAAAAAAAAAAAAAAAAAAAAAAAAAwx        1\n"), std::string::npos) << Out();
}

// Through the command loop: R shows without writing, Q replaces the file.
TEST(ScoreboardVisit, RankCommandLeavesTheFileQuitReplacesIt) {
  VisitRig rig{testing::Storage::kMemory};
  rig.WriteWorld();
  rig.PutPlayer(Player(0, "Elder", 0, 7));
  rig.PutBytes(kScoreboardFileName, {'o', 'l', 'd'});
  rig.WriteDropFile("Newcomer");
  rig.Enrol("Tester");
  std::string fileAfterR;
  rig.game.Commands['T'] = [&](Game&) {
    std::vector<uint8_t> b = rig.Bytes(kScoreboardFileName);
    fileAfterR.assign(b.begin(), b.end());
  };
  rig.console.keys.Type("r\rt\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(fileAfterR, "old");
  std::vector<uint8_t> b = rig.Bytes(kScoreboardFileName);
  std::string file(b.begin(), b.end());
  EXPECT_EQ(file.rfind("\r\n(-=)(=-=)", 0), 0u) << file;
  EXPECT_NE(file.find("    2     > Elder                               8\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("    1     > Tester"), std::string::npos) << file;
  const std::string& t = rig.console.transcript;
  EXPECT_NE(t.find("Command [Help] r\n[Generating Scoreboard.....]\n\n(-=)"), std::string::npos);
  EXPECT_NE(t.find("Quit [N]? y\n[Generating Scoreboard.....]\n"), std::string::npos);
}

}  // namespace
}  // namespace gravlok
