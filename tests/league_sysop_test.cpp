#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/file_names.h"
#include "files/message_file.h"
#include "league/packet.h"
#include "league/standings.h"
#include "support/fakes.h"
#include "support/league_boards.h"
#include "sysop/cli.h"
#include "sysop/command_kit.h"
#include "sysop/league.h"

namespace gravlok {
namespace {

namespace fs = std::filesystem;
using testing::LeagueBoards;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::is_directory(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The packet files a .flo attaches ("^path" lines).
std::vector<std::string> Attached(const std::string& flo) {
  std::vector<std::string> paths;
  std::istringstream in(ReadText(flo));
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.substr(0, 1), "^") << line;
    paths.push_back(line.substr(1));
  }
  return paths;
}

// Every game file's bytes, to see that a league command changed none.
std::map<std::string, std::string> GameFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const char* name : {kPlayerFileName, kMapFileName, kJoinFileName, kCourierFileName, kGangFileName,
                           kMessageFileName})
    files[name] = ReadText(dir + "/" + name);
  return files;
}

int Sysop(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
  std::ostringstream o, e;
  int rc = RunSysop(args, o, e);
  if (out) *out = o.str();
  if (err) *err = e.str();
  return rc;
}

// Boards 1 and 2 in zone 2, board 3 in zone 1.
struct LeagueSysopTest : ::testing::Test {
  LeagueBoards league{{"2:250/10", "2:250/20", "1:100/5"}};
  testing::FakeClock clock{2026, 12, 23};
};

TEST_F(LeagueSysopTest, ExportAttachesOnePacketPerOtherBoardAndChangesNoGameFile) {
  auto& b2 = league.Board(2);
  auto before = GameFiles(b2.game.path());
  ExportReport r = ExportLeague(b2.game.path(), clock);
  EXPECT_EQ(r.sequence, 1u);
  EXPECT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(GameFiles(b2.game.path()), before);

  // BSO: board 1 in our own zone's folder, board 3 in zone 1's (".001").
  std::vector<std::string> to1 = Attached(b2.Outbound() + "/00fa000a.flo");
  std::vector<std::string> to3 = Attached(b2.Outbound() + ".001/00640005.flo");
  ASSERT_EQ(to1.size(), 1u);
  ASSERT_EQ(to3.size(), 1u);
  EXPECT_NE(to1[0], to3[0]) << "the mailer deletes each copy once sent";
  EXPECT_EQ(fs::path(to1[0]).filename(), "gl7-2-1.lgp");
  EXPECT_EQ(FilesIn(b2.Outbound()), std::vector<std::string>{"00fa000a.flo"}) << "no .bsy left behind";

  DecodedPacket d = DecodeLeaguePacket(ReadText(to1[0]));
  ASSERT_TRUE(d.packet) << d.error;
  EXPECT_EQ(d.packet->league, 7);
  EXPECT_EQ(d.packet->board, 2);
  EXPECT_EQ(d.packet->date, (LeagueDate{2026, 12, 23}));
  ASSERT_EQ(d.packet->players.size(), 4u);
  EXPECT_EQ(d.packet->players[0].alias, "Ann2") << "the richest first";
  EXPECT_EQ(d.packet->players[3], (LeaguePlayer{"Cat2", 0, '>', false}));
  EXPECT_EQ(d.packet->totals, (BoardTotals{4, {1, 0}, {1, 0}}));
  EXPECT_EQ(d.packet->news, (std::vector<std::string>{"Cat2 was destroyed by Rangers", "Nomads were wiped out"}));
  EXPECT_EQ(ReadText(to3[0]), ReadText(to1[0]));

  // The next night: a new number, the old news is not told again, today's is.
  {
    testing::Opened w(b2.game);
    PostMessage(*w.messages, clock.Today(), 0, 1, "--> Bob2 destroyed your defense force completely!");
    PostMessage(*w.messages, Date{2026, 12, 22}, 0, 1, "--> Bob2 destroyed your defense force completely!");
  }
  clock.Set(2026, 12, 23, 23, 0, 0);
  EXPECT_EQ(ExportLeague(b2.game.path(), clock).sequence, 2u);
  to1 = Attached(b2.Outbound() + "/00fa000a.flo");
  ASSERT_EQ(to1.size(), 2u);
  d = DecodeLeaguePacket(ReadText(to1[1]));
  ASSERT_TRUE(d.packet) << d.error;
  EXPECT_EQ(d.packet->sequence, 2u);
  EXPECT_EQ(d.packet->news, std::vector<std::string>{"Bob2 took a city from Ann2"});
}

TEST_F(LeagueSysopTest, ExportWaitsABoundedTimeForABusyNode) {
  auto& b2 = league.Board(2);
  std::ofstream(b2.Outbound() + "/00fa000a.bsy") << "";
  EXPECT_ANY_THROW(ExportLeague(b2.game.path(), clock));
  EXPECT_GT(clock.sleptMs, 0);
  EXPECT_LE(clock.sleptMs, 10000);
  EXPECT_FALSE(fs::exists(b2.Outbound() + "/00fa000a.flo"));
  EXPECT_TRUE(fs::exists(b2.Outbound() + "/00fa000a.bsy")) << "the mailer's own lock is left alone";
}

// Copies board from's packet for board to into to's inbound, as the mailer
// would, under name (default its own).
void Deliver(LeagueBoards& league, int from, int to, const std::string& flo, size_t nth = 0, std::string name = "") {
  std::vector<std::string> sent = Attached(league.Board(from).Outbound() + flo);
  ASSERT_LT(nth, sent.size());
  if (name.empty()) name = fs::path(sent[nth]).filename().string();
  fs::copy_file(sent[nth], league.Board(to).Inbound() + "/" + name, fs::copy_options::overwrite_existing);
}

TEST_F(LeagueSysopTest, ImportAppliesTheLatestAndRefusesWhatIsNotSound) {
  auto& b1 = league.Board(1);
  const std::string to1 = "/00fa000a.flo";
  const std::string from3 = ".002/00fa000a.flo";  // board 3 is in zone 1, board 1 in zone 2
  ExportLeague(league.Board(2).game.path(), clock);
  ExportLeague(league.Board(2).game.path(), clock);
  ExportLeague(league.Board(3).game.path(), clock);
  Deliver(league, 2, 1, to1, 1);  // seq 2
  Deliver(league, 3, 1, from3);
  // Damaged in flight, and one that says it is board 3's second.
  Deliver(league, 2, 1, to1, 0, "gl7-2-5.lgp");
  Deliver(league, 2, 1, to1, 0, "gl7-3-2.lgp");
  std::string damaged = ReadText(b1.Inbound() + "/gl7-2-5.lgp");
  damaged[damaged.find("Ann2")] = 'X';
  std::ofstream(b1.Inbound() + "/gl7-2-5.lgp", std::ios::binary) << damaged;
  // Another league's packet and other mail stay where they are.
  std::ofstream(b1.Inbound() + "/gl8-2-1.lgp") << "not ours";
  std::ofstream(b1.Inbound() + "/0000fff1.pkt") << "mail";
  auto before = GameFiles(b1.game.path());

  std::string out;
  EXPECT_EQ(Sysop({"league", "import", b1.game.path()}, &out), 1) << "a refused packet is a fault";
  EXPECT_NE(out.find("2 packets applied, 0 already known, 2 refused."), std::string::npos) << out;
  // Late: seq 1 after seq 2.
  Deliver(league, 2, 1, to1, 0);
  EXPECT_EQ(Sysop({"league", "import", b1.game.path()}, &out), 0);
  EXPECT_NE(out.find("0 packets applied, 1 already known, 0 refused."), std::string::npos) << out;
  EXPECT_EQ(GameFiles(b1.game.path()), before);
  EXPECT_EQ(FilesIn(b1.Inbound()), (std::vector<std::string>{"0000fff1.pkt", "gl8-2-1.lgp"}));
  EXPECT_EQ(FilesIn(b1.Inbound() + "/done"), (std::vector<std::string>{"gl7-2-1.lgp", "gl7-2-2.lgp", "gl7-3-1.lgp"}));
  EXPECT_EQ(FilesIn(b1.Inbound() + "/bad"), (std::vector<std::string>{"gl7-2-5.lgp", "gl7-3-2.lgp"}));
  std::string log = ReadText(b1.game.File("gravlok.log"));
  EXPECT_NE(log.find("gl7-2-5.lgp refused: damaged: checksum does not match (moved to bad/)"), std::string::npos) << log;
  EXPECT_NE(log.find("gl7-3-2.lgp refused: damaged: its name does not match its contents"), std::string::npos);
  EXPECT_NE(log.find("gl7-2-1.lgp changed nothing: board 2 is already at sequence 2"), std::string::npos);

  PosixFileSystem files(b1.game.path());
  std::optional<LeagueState> state = LoadLeagueState(files);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->boards.size(), 2u);
  EXPECT_EQ(state->boards[2].sequence, 2u);
  EXPECT_EQ(state->boards[3].players[0].alias, "Ann3");

  // A run stopped after the state was written meets its packets again:
  // they change nothing.
  const std::string stateBytes = ReadText(b1.game.File(kLeagueStateFile));
  fs::copy_file(b1.Inbound() + "/done/gl7-2-2.lgp", b1.Inbound() + "/gl7-2-2.lgp");
  EXPECT_EQ(Sysop({"league", "import", b1.game.path()}, &out), 0) << out;
  EXPECT_NE(out.find("0 packets applied, 1 already known, 0 refused."), std::string::npos) << out;
  EXPECT_EQ(ReadText(b1.game.File(kLeagueStateFile)), stateBytes);

  // A damaged state is never overwritten, and the packets wait for it.
  std::ofstream(b1.game.File(kLeagueStateFile), std::ios::binary) << stateBytes.substr(0, stateBytes.size() / 2);
  Deliver(league, 3, 1, from3);
  std::string err;
  EXPECT_EQ(Sysop({"league", "import", b1.game.path()}, nullptr, &err), 1);
  EXPECT_NE(err.find("nothing imported"), std::string::npos) << err;
  EXPECT_EQ(FilesIn(b1.Inbound()), (std::vector<std::string>{"0000fff1.pkt", "gl7-3-1.lgp", "gl8-2-1.lgp"}));
}

// Export and import are the sysop's changes: logged under his login name,
// a line for each board sent to and each packet taken in.
TEST_F(LeagueSysopTest, ExportAndImportAreLoggedAsTheSysopsChanges) {
  const std::string who = " sysop " + SysopLoginName() + ": ";
  auto lines = [](const std::string& dir) {
    std::vector<std::string> all;
    std::istringstream in(ReadText(dir + "/gravlok.log"));
    for (std::string line; std::getline(in, line);) all.push_back(line.substr(19));  // after the stamp
    return all;
  };
  std::string out;
  ASSERT_EQ(Sysop({"league", "export", league.Board(3).game.path()}, &out), 0) << out;
  std::vector<std::string> sent = lines(league.Board(3).game.path());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].rfind(who + "league export: board 1 (2:250/10): gl7-3-1.lgp attached in ", 0), 0u) << sent[0];
  EXPECT_EQ(sent[1].rfind(who + "league export: board 2 (2:250/20): gl7-3-1.lgp attached in ", 0), 0u) << sent[1];

  Deliver(league, 3, 1, ".002/00fa000a.flo");
  ASSERT_EQ(Sysop({"league", "import", league.Board(1).game.path()}, &out), 0) << out;
  EXPECT_EQ(lines(league.Board(1).game.path()),
            std::vector<std::string>{who + "league import: gl7-3-1.lgp applied: board 3 at sequence 1 (moved to done/)"});
}

TEST_F(LeagueSysopTest, ScoresRankEveryBoardTogether) {
  ExportLeague(league.Board(3).game.path(), clock);
  Deliver(league, 3, 1, ".002/00fa000a.flo");
  ASSERT_EQ(Sysop({"league", "import", league.Board(1).game.path()}), 0);
  std::string out;
  EXPECT_EQ(Sysop({"league", "scores", league.Board(1).game.path()}, &out), 0) << out;
  std::string lge = ReadText(league.Board(1).game.File("GRAVLOK.LGE"));
  // Equal worlds: board 1's Ann before board 3's, then the next players.
  size_t ann1 = lge.find("    1  Ann1 "), ann3 = lge.find("    2  Ann3 ");
  ASSERT_NE(ann1, std::string::npos) << lge;
  ASSERT_NE(ann3, std::string::npos) << lge;
  EXPECT_NE(lge.find("Rusty Anchor", ann1), std::string::npos);
  EXPECT_NE(lge.find(" Far Side ", ann3), std::string::npos);
  EXPECT_NE(lge.find("Dead"), std::string::npos) << "destroyed players as the scoreboard shows them";
  EXPECT_NE(lge.find(" Night Owl            no standings received yet\r\n"), std::string::npos) << lge;
  EXPECT_NE(lge.find(" Far Side                    4        1   0       1   0   2026-12-23 #1\r\n"),
            std::string::npos) << lge;
}

TEST_F(LeagueSysopTest, ScoresEndWithTheOtherBoardsNewsNewestFirst) {
  clock.Set(2026, 12, 22, 23, 0, 0);
  ExportLeague(league.Board(2).game.path(), clock);
  clock.Set(2026, 12, 23, 23, 0, 0);
  ExportLeague(league.Board(3).game.path(), clock);
  ExportLeague(league.Board(1).game.path(), clock);  // this board's own news stays out of its table
  Deliver(league, 2, 1, "/00fa000a.flo");
  Deliver(league, 3, 1, ".002/00fa000a.flo");
  ASSERT_EQ(Sysop({"league", "import", league.Board(1).game.path()}), 0);
  ASSERT_EQ(Sysop({"league", "scores", league.Board(1).game.path()}), 0);
  std::string lge = ReadText(league.Board(1).game.File("GRAVLOK.LGE"));
  const std::string news =
      " 2026-12-23 #1\r\n"
      "\r\n"
      " Board                 Latest news\r\n"
      " Far Side              Cat3 was destroyed by Rangers\r\n"
      " Far Side              Nomads were wiped out\r\n"
      " Night Owl             Cat2 was destroyed by Rangers\r\n"
      " Night Owl             Nomads were wiped out\r\n";
  ASSERT_GE(lge.size(), news.size());
  EXPECT_EQ(lge.substr(lge.size() - news.size()), news) << lge;
}

TEST_F(LeagueSysopTest, CheckSaysWhatIsWrong) {
  const std::string dir = league.Board(1).game.path();
  std::string out, err;
  EXPECT_EQ(Sysop({"league", "check", dir}, &out, &err), 0) << err;
  EXPECT_NE(out.find("this is board 1 (Rusty Anchor, 2:250/10)"), std::string::npos) << out;

  fs::remove_all(league.Board(1).Inbound());
  EXPECT_EQ(Sysop({"league", "check", dir}, &out, &err), 1);
  EXPECT_NE(out.find("fault: inbound " + league.Board(1).Inbound() + " is not a folder"), std::string::npos) << out;

  std::ofstream(dir + "/gravlok-league.cfg") << "league = 7\nboard = 1\nboard.1 = 2:250/10 Rusty Anchor\n"
                                                  "board.2 = 2:250/20\ncoordinator = 9\noutbound = /o\ninbound = /o\n";
  EXPECT_EQ(Sysop({"league", "check", dir}, &out, &err), 1);
  const std::string cfg = "fault: " + dir + "/gravlok-league.cfg: ";
  EXPECT_EQ(out, cfg + "line 1: league needs a name of 1 to 40 characters after its number\n" + cfg +
                     "line 4: board.2 needs a name of 1 to 40 characters after its address\n" + cfg +
                     "coordinator = 9 is not one of the board.N lines\n" + cfg +
                     "outbound and inbound must be different folders\n"
                     "4 faults in " + dir + "/gravlok-league.cfg.\n");
  fs::remove(dir + "/gravlok-league.cfg");
  EXPECT_EQ(Sysop({"league", "export", dir}, &out, &err), 1);
  EXPECT_NE(err.find("gravlok-league.cfg: missing"), std::string::npos) << err;

  EXPECT_EQ(Sysop({"league", "publish", dir}, &out, &err), 2);
  EXPECT_EQ(Sysop({"league", "check"}, &out, &err), 2);
  EXPECT_EQ(Sysop({"league", "check", dir, "extra"}, &out, &err), 2);
  EXPECT_EQ(Sysop({"--help"}, &out, &err), 0);
  for (const char* sub : {"check", "export", "import", "scores"})
    EXPECT_NE(out.find(std::string("gravlok-sysop league ") + sub + " DIR"), std::string::npos) << sub;
}

}  // namespace
}  // namespace gravlok
