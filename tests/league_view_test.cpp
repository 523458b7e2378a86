#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "files/file_names.h"
#include "files/map_file.h"
#include "files/player_file.h"
#include "league/packet.h"
#include "league/standings.h"
#include "platform/memory_files.h"
#include "score/scoreboard.h"
#include "support/rig.h"
#include "support/text.h"

namespace gravlok {
namespace {

using testing::Count;
using testing::VisitRig;

// What the door shows after the command line "Command [Help] <keys>".
std::string AnswerTo(const std::string& transcript, const std::string& keys) {
  std::string prompt = "Command [Help] " + keys + "\n";
  size_t at = transcript.find(prompt);
  if (at == std::string::npos) return "(no such command)";
  at += prompt.size();
  return transcript.substr(at, transcript.find("Command [Help] ", at) - at);
}

struct LeagueViewTest : ::testing::Test {
  LeagueViewTest() {
    rig.WriteWorld(100);
    rig.WriteDropFile("Sam");
    rig.Enrol("Sam");
  }
  VisitRig rig{testing::Storage::kMemory};
};

TEST_F(LeagueViewTest, OutsideALeagueLIsAnUnknownLetter) {
  rig.console.keys.Type("z\rl\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  const std::string& t = rig.console.transcript;
  EXPECT_EQ(AnswerTo(t, "l"), AnswerTo(t, "z"));
  EXPECT_EQ(Count(t, "<L>eague"), 0u);
}

TEST_F(LeagueViewTest, InALeagueLShowsTheStandingsForNoTurn) {
  rig.files.WriteTextFile(kLeagueSettingsFile,
                      "league = 7 Test League\nboard = 1\ncoordinator = 1\n"
                      "board.1 = 2:250/10 Home Board\nboard.2 = 2:250/20 Away Board\n"
                      "outbound = /nowhere/outb\ninbound = /nowhere/inb\n");
  LeagueState state;
  LeaguePacket away;
  away.league = 7;
  away.board = 2;
  away.sequence = 3;
  away.date = {2026, 12, 21};
  away.players = {{"Faraway", 2000000, '<', true}};
  away.totals = {1, {0, 5}, {2, 3}};
  away.news = {"Nearby was destroyed by Faraway", "Nomads were wiped out"};
  state.boards[2] = away;
  rig.files.WriteTextFile(kLeagueStateFile, EncodeLeagueState(state));

  rig.console.keys.Type("z\rl\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  const std::string& t = rig.console.transcript;
  EXPECT_NE(AnswerTo(t, "z").find("T - <T>ype your missions\nL - <L>eague standings\n"), std::string::npos);
  std::string table = AnswerTo(t, "l");
  EXPECT_NE(table.find("(-=) Test League - league standings (=-)"), std::string::npos) << table;
  size_t far = table.find("    1  Faraway "), sam = table.find("    2  Sam ");
  ASSERT_NE(far, std::string::npos) << table;
  ASSERT_NE(sam, std::string::npos) << table;
  EXPECT_NE(table.find("Away Board", far), std::string::npos);
  EXPECT_NE(table.find("Home Board", sam), std::string::npos);
  EXPECT_NE(table.find(" Away Board                  1        0   5       2   3   2026-12-21 #3\n"
                       "\n"
                       " Board                 Latest news\n"
                       " Away Board            Nearby was destroyed by Faraway\n"
                       " Away Board            Nomads were wiped out\n"),
            std::string::npos)
      << table;
  EXPECT_EQ(rig.game.CurrentPlayer.TurnsLeft, 100);
}

// Many more players than a packet sends, most of them tied: the packet holds
// the best by score, among equal scores the later record first, as a full
// ranking of every player would put them.
TEST(ReportBoard, SendsTheBestPlayersAsAFullRankingOrdersThem) {
  MemoryFileSystem files;
  files.WriteTextFile(kPlayerFileName, "");
  files.WriteTextFile(kMapFileName, "");
  std::unique_ptr<RecordFile> players = files.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  std::unique_ptr<RecordFile> map = files.OpenRecords(kMapFileName, kCityRecordSize);
  struct Expected {
    std::string alias;
    int32_t score;
    int32_t order;
  };
  std::vector<Expected> all;
  for (int16_t n = 0; n < 90; ++n) {
    PlayerRecord p = testing::ReturningPlayer(n, "P" + std::to_string(n));
    if (n % 7 == 3) p.PlayerNo = -1;
    p.Money = (n * 37) % 5 * 1000;
    if (n % 11 == 5) p.Destroyed = 'Y';
    players->Write(n, EncodePlayer(p));
    if (p.PlayerNo != -1) all.push_back({p.Alias, PlayerScore(p), n});
  }
  std::sort(all.begin(), all.end(), [](const Expected& a, const Expected& b) {
    return a.score != b.score ? a.score > b.score : a.order > b.order;
  });
  LeaguePacket r = ReportBoard(*players, *map, nullptr, nullptr);
  EXPECT_EQ(r.totals.players, static_cast<int32_t>(all.size()));
  ASSERT_EQ(r.players.size(), static_cast<size_t>(kLeaguePlayers));
  for (size_t i = 0; i < r.players.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.players[i].alias, all[i].alias);
    EXPECT_EQ(r.players[i].score, all[i].score);
  }
}

}  // namespace
}  // namespace gravlok
