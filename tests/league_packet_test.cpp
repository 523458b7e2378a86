#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "league/packet.h"
#include "league/settings.h"
#include "league/standings.h"

namespace gravlok {
namespace {

const char* kThreeBoards =
    "# a league of three\n"
    "league = 7 Wasteland League\n"
    "BOARD = 2   # this one\n"
    "board.1 = 2:250/10 Rusty Anchor\n"
    "board.2 = 2:250/20 Night Owl\n"
    "board.3 = 1:100/5 Far Side\n"
    "coordinator = 1\n"
    "outbound = /var/spool/ftn/outb\r\n"
    "inbound = /var/spool/ftn/inb\n";

LeagueSettings Three() { return *ParseLeagueSettings(kThreeBoards); }

TEST(LeagueSettings, AThreeBoardFile) {
  std::string error;
  std::optional<LeagueSettings> s = ParseLeagueSettings(kThreeBoards, &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->leagueNumber, 7);
  EXPECT_EQ(s->leagueName, "Wasteland League");
  EXPECT_EQ(s->Self().name, "Night Owl");
  ASSERT_EQ(s->boards.size(), 3u);
  EXPECT_EQ(s->Board(3)->address, (FtnAddress{1, 100, 5}));
  EXPECT_EQ(s->coordinator, 1);
  EXPECT_EQ(s->outbound, "/var/spool/ftn/outb");
  EXPECT_EQ(s->inbound, "/var/spool/ftn/inb");
}

TEST(LeagueSettings, EachFaultIsNamed) {
  // Each case changes one line of the sound file.
  struct Case {
    std::string from, to, error;
  } cases[] = {
      {"league = 7 Wasteland League", "league = 7", "line 2: league needs a name"},
      {"league = 7 Wasteland League", "league = 70000 Big", "line 2: league must start with its number"},
      {"BOARD = 2", "board = 4", "board = 4 is not one of the board.N lines"},
      {"coordinator = 1", "coordinator = 9", "coordinator = 9 is not one of the board.N lines"},
      {"board.3 = 1:100/5", "board.3 = 1:100", "line 6: board.3 must start with an address"},
      {"board.3 = 1:100/5", "board.3 = 0:100/5", "line 6: board.3 must start with an address"},
      {"board.3 = 1:100/5", "board.3 = 2:250/10", "line 6: board.3 has the address of board.1"},
      {"board.3 = 1:100/5", "board.0 = 1:100/5", "line 6: a board's number must be 1 to 999"},
      {"board.3 = 1:100/5 Far Side", "board.2 = 1:100/5 Far Side", "line 6: board.2 given twice"},
      {"outbound = /var/spool/ftn/outb", "outbound = spool/outb", "line 8: outbound must be an absolute folder path"},
      {"outbound = /var/spool/ftn/outb", "outbound = /var/spool/../../etc", "line 8: outbound must be an absolute"},
      {"outbound = /var/spool/ftn/outb", "outbound = /var/spool/ftn/inb", "outbound and inbound must be different"},
      {"inbound = /var/spool/ftn/inb", "# no inbound", "no inbound line"},
      {"coordinator = 1", "coordinator 1", "line 7: expected key = value"},
      {"coordinator = 1", "colour = 1", "line 7: unknown key colour"},
      {"Far Side", "Far\x01Side", "line 6: unexpected character"},
  };
  for (const Case& c : cases) {
    std::string text = kThreeBoards;
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    std::string error;
    EXPECT_FALSE(ParseLeagueSettings(text, &error)) << c.to;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.to << " gave: " << error;
  }
  std::string error;
  EXPECT_FALSE(ParseLeagueSettings("league = 1 L\nboard = 1\nboard.1 = 1:1/1 A\ncoordinator = 1\n"
                                   "outbound = /o\ninbound = /i\n",
                                   &error));
  EXPECT_NE(error.find("at least two"), std::string::npos) << error;
}

// One run names every fault, each with its line; a fault that only
// follows from another (board 3 missing when its line is bad) is not told.
TEST(LeagueSettings, EveryFaultIsNamedInOneRun) {
  const std::string text =
      "league = 7\n"
      "board = 3\n"
      "board.1 = 2:250/10 Rusty Anchor\n"
      "board.2 = 2:250/20 Night Owl\n"
      "board.3 = 1:100 Far Side\n"
      "colour = 1\n"
      "board.1 = 2:250/30 Again\n"
      "outbound = /var/spool/ftn/out\xe9\n"
      "inbound = spool\n"
      "coordinator 1\n";
  EXPECT_EQ(LeagueSettingsFaults(text),
            (std::vector<std::string>{"line 1: league needs a name of 1 to 40 characters after its number",
                                      "line 5: board.3 must start with an address zone:net/node, not '1:100'",
                                      "line 6: unknown key colour", "line 7: board.1 given twice",
                                      "line 8: unexpected character", "line 9: inbound must be an absolute folder path",
                                      "line 10: expected key = value", "no coordinator line", "no outbound line"}));
  std::string error;
  EXPECT_FALSE(ParseLeagueSettings(text, &error));
  EXPECT_EQ(error, "line 1: league needs a name of 1 to 40 characters after its number") << "the first of them";
  EXPECT_EQ(LeagueSettingsFaults(kThreeBoards), std::vector<std::string>{});
}

LeaguePacket Sample(int board = 3, uint32_t seq = 15) {
  LeaguePacket p;
  p.league = 7;
  p.board = board;
  p.sequence = seq;
  p.date = {2026, 12, 23};
  p.players = {{"Ann of the Wastes", 10450, '>', true}, {"Bob", 311, '<', true}, {"Cat", 0, '>', false}};
  p.totals = {12, {40, 31}, {8, 9}};
  p.news = {"Cat was destroyed by Rangers of Dunmoor", "Nomads were wiped out"};
  return p;
}

std::string Damaged(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(LeaguePacket, SoundDamagedForeignAndOtherVersions) {
  const std::string sound = EncodeLeaguePacket(Sample());
  // The checksum of a changed body, summed again: what a careless writer or
  // a forger would send.
  auto resummed = [](std::string body) {
    body = body.substr(0, body.rfind("crc "));
    char crc[16];
    std::snprintf(crc, sizeof crc, "crc %08X\n", Crc32(body));
    return body + crc;
  };
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: decodes, and then ForeignReason gives this
    std::string foreign;
  } cases[] = {
      {"sound", sound, "", ""},
      {"a digit changed in flight", Damaged(sound, "10450", "10451"), "checksum does not match", ""},
      {"cut short", sound.substr(0, sound.size() / 2), "not a whole packet", ""},
      {"checksum line lost", sound.substr(0, sound.rfind("crc ")), "no checksum", ""},
      {"a byte off the line", Damaged(sound, "Bob", "B\x80" "b"), "unexpected character", ""},
      {"another version", Damaged(sound, "GRAVLOK-LEAGUE 1", "GRAVLOK-LEAGUE 2"), "version 2 is not ours", ""},
      {"not ours at all", "hello\n", "not a league packet", ""},
      {"a side we do not know", resummed(Damaged(sound, "311 <", "311 x")), "bad player line", ""},
      {"a negative count", resummed(Damaged(sound, "totals 12", "totals -12")), "bad totals line", ""},
      {"a month 13", resummed(Damaged(sound, "2026-12-23", "2026-13-23")), "bad date line", ""},
      {"sequence 0", resummed(Damaged(sound, "seq 15", "seq 0")), "bad league, board or seq", ""},
      {"another league", EncodeLeaguePacket([] { LeaguePacket p = Sample(); p.league = 8; return p; }()), "",
       "foreign: league 8"},
      {"a board outside the league", EncodeLeaguePacket(Sample(9)), "", "foreign: board 9 is no member"},
      {"this board's own", EncodeLeaguePacket(Sample(2)), "", "foreign: sent as this board"},
  };
  for (const Case& c : cases) {
    DecodedPacket d = DecodeLeaguePacket(c.text);
    if (!c.error.empty()) {
      EXPECT_FALSE(d.packet) << c.what;
      EXPECT_NE(d.error.find(c.error), std::string::npos) << c.what << " gave: " << d.error;
      continue;
    }
    ASSERT_TRUE(d.packet) << c.what << ": " << d.error;
    if (c.foreign.empty()) {
      EXPECT_EQ(*d.packet, Sample()) << c.what;
      EXPECT_EQ(ForeignReason(Three(), *d.packet), "") << c.what;
    } else {
      EXPECT_NE(ForeignReason(Three(), *d.packet).find(c.foreign), std::string::npos) << c.what;
    }
  }
}

// The packet's bytes are what two boards on different builds must agree
// on: written out by hand, checksum and all, so a change to either side of
// the format or to the CRC shows here before boards refuse each other.
TEST(LeaguePacket, TheTextAndItsChecksumAreExactlyTheFormats) {
  const std::string golden =
      "GRAVLOK-LEAGUE 1\n"
      "league 7\n"
      "board 3\n"
      "seq 15\n"
      "date 2026-12-23\n"
      "player 10450 > A Ann of the Wastes\n"
      "player 311 < A Bob\n"
      "player 0 > D Cat\n"
      "totals 12 40 31 8 9\n"
      "news Cat was destroyed by Rangers of Dunmoor\n"
      "news Nomads were wiped out\n"
      "crc 79A986AF\n";
  EXPECT_EQ(EncodeLeaguePacket(Sample()), golden);
  DecodedPacket d = DecodeLeaguePacket(golden);
  ASSERT_TRUE(d.packet) << d.error;
  EXPECT_EQ(*d.packet, Sample());

  // CRC-32 as zip and PNG have it (reflected 0xEDB88320, all ones in and out).
  EXPECT_EQ(Crc32(""), 0x00000000u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(LeaguePacket, TwentyFivePlayersAndNoMore) {
  LeaguePacket p = Sample();
  p.players.clear();
  for (int i = 0; i < kLeaguePlayers; ++i) p.players.push_back({"P" + std::to_string(i), 1000 - i, '>', true});
  const std::string full = EncodeLeaguePacket(p);
  DecodedPacket d = DecodeLeaguePacket(full);
  ASSERT_TRUE(d.packet) << d.error;
  EXPECT_EQ(d.packet->players.size(), static_cast<size_t>(kLeaguePlayers));

  // A 26th line, summed as a writer that does not keep the limit would.
  std::string body = full.substr(0, full.find("totals "));
  body += "player 1 > A P25\n" + full.substr(full.find("totals "));
  body = body.substr(0, body.rfind("crc "));
  char crc[16];
  std::snprintf(crc, sizeof crc, "crc %08X\n", Crc32(body));
  d = DecodeLeaguePacket(body + crc);
  EXPECT_FALSE(d.packet);
  EXPECT_NE(d.error.find("too many players"), std::string::npos) << d.error;
}

TEST(LeaguePacket, FieldsAreCutAndCleanedOnTheWayOut) {
  LeaguePacket p = Sample();
  p.players[0].alias = std::string(40, 'x') + "\n";
  p.news = std::vector<std::string>(30, "news\r\nline");
  DecodedPacket d = DecodeLeaguePacket(EncodeLeaguePacket(p));
  ASSERT_TRUE(d.packet) << d.error;
  EXPECT_EQ(d.packet->players[0].alias, std::string(30, 'x'));
  EXPECT_EQ(d.packet->news.size(), static_cast<size_t>(kLeagueNewsLines));
  EXPECT_EQ(d.packet->news[0], "news??line");
}

TEST(LeagueState, EachBoardsLatestSequenceWins) {
  struct Step {
    int board;
    uint32_t seq;
    ApplyOutcome outcome;
  } steps[] = {
      {3, 15, ApplyOutcome::kApplied},  // the first from board 3
      {3, 15, ApplyOutcome::kStale},    // replayed
      {3, 12, ApplyOutcome::kStale},    // late, after a newer one
      {1, 4, ApplyOutcome::kApplied},   // another board keeps its own number
      {3, 17, ApplyOutcome::kApplied},  // a gap is fine
      {3, 16, ApplyOutcome::kStale},    // out of order
  };
  LeagueState s;
  for (const Step& step : steps) {
    LeaguePacket p = Sample(step.board, step.seq);
    p.totals.players = static_cast<int32_t>(step.seq);  // tells which packet was kept
    EXPECT_EQ(ApplyLeaguePacket(s, p), step.outcome) << step.board << "/" << step.seq;
  }
  ASSERT_EQ(s.boards.size(), 2u);
  EXPECT_EQ(s.boards[3].totals.players, 17);
  EXPECT_EQ(s.boards[1].totals.players, 4);

  std::string text = EncodeLeagueState(s);
  EXPECT_EQ(DecodeLeagueState(text), s);
  std::string damaged = text;
  damaged[damaged.find("totals 17") + 7] = '9';
  EXPECT_FALSE(DecodeLeagueState(damaged));
  EXPECT_FALSE(DecodeLeagueState(text.substr(0, text.size() - 3)));
}

const char* kFiveBoards =
    "league = 7 Wasteland League\nboard = 2\ncoordinator = 1\n"
    "board.1 = 2:250/10 Rusty Anchor\nboard.2 = 2:250/20 Night Owl\nboard.3 = 1:100/5 Far Side\n"
    "board.4 = 1:100/6 Fourth Wall\nboard.5 = 1:100/7 Last Post\n"
    "outbound = /var/spool/ftn/outb\ninbound = /var/spool/ftn/inb\n";

// Each board's kept packet with count news lines "<initial><n>".
LeagueState Told(const std::vector<std::tuple<int, LeagueDate, int>>& packets) {
  LeagueState s;
  for (const auto& [board, date, count] : packets) {
    LeaguePacket p = Sample(board, 1);
    p.date = date;
    p.news.clear();
    for (int n = 1; n <= count; ++n) p.news.push_back(std::string(1, static_cast<char>('A' + board - 1)).append(std::to_string(n)));
    s.boards[board] = p;
  }
  return s;
}

TEST(LeagueState, NewsOfTheNewestPacketsFirstTwentyLinesInAll) {
  LeagueSettings settings = *ParseLeagueSettings(kFiveBoards);
  LeagueState state = Told({
      {1, {2026, 11, 30}, 5},  // a month back beats a later day: the oldest, cut short
      {3, {2027, 1, 2}, 2},    // a new year beats a later month
      {4, {2026, 12, 1}, 14},
      {5, {2027, 1, 2}, 3},    // the same day as board 3: after it, by number
      {9, {2027, 2, 1}, 1},    // no member any more
  });
  std::vector<std::pair<std::string, std::string>> got;
  for (const LeagueNewsLine& n : LeagueNews(settings, state)) got.emplace_back(n.board->name, n.text);
  std::vector<std::pair<std::string, std::string>> want = {{"Far Side", "C1"}, {"Far Side", "C2"},
                                                           {"Last Post", "E1"}, {"Last Post", "E2"},
                                                           {"Last Post", "E3"}};
  for (int n = 1; n <= 14; ++n) want.emplace_back("Fourth Wall", std::string("D").append(std::to_string(n)));
  want.emplace_back("Rusty Anchor", "A1");
  EXPECT_EQ(got, want);
  EXPECT_TRUE(LeagueNews(settings, Told({{1, {2026, 12, 1}, 0}, {3, {2026, 12, 2}, 0}})).empty());
}

TEST(LeagueState, NewsStandsBelowTheTotalsInTheScreensWidth) {
  LeagueSettings settings = *ParseLeagueSettings(kFiveBoards);
  LeaguePacket own = Sample(2, 1);
  LeagueState quiet = Told({{3, {2026, 12, 23}, 0}});
  std::vector<std::string> table = LeagueTable(settings, quiet, own);
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back().substr(0, 11), " Last Post ") << "without news the table ends with the totals";

  LeagueState state = Told({{3, {2026, 12, 23}, 0}, {4, {2026, 12, 22}, 1}});
  const std::string longest = "Somebody Thirty Characters Lon was destroyed by Another Thirty Characters Long";
  const std::string blankless(80, 'x');
  state.boards[3].news = {"Ann was destroyed by Bob", longest, blankless};
  table = LeagueTable(settings, state, own);
  std::vector<std::string> tail(table.end() - std::min<std::ptrdiff_t>(9, std::ssize(table)), table.end());
  // The longest news a board tells of itself: two aliases of 30.
  EXPECT_EQ(tail, (std::vector<std::string>{
                      " Last Post            no standings received yet",
                      "",
                      " Board                 Latest news",
                      " Far Side              Ann was destroyed by Bob",
                      " Far Side              Somebody Thirty Characters Lon was destroyed by Another",
                      "                       Thirty Characters Long",
                      " Far Side              " + std::string(56, 'x'),
                      "                       " + std::string(24, 'x'),
                      " Fourth Wall           D1",
                  }));
}

TEST(LeaguePacket, NamesSayLeagueBoardAndSequenceAndNothingElse) {
  EXPECT_EQ(LeaguePacketName(7, 3, 15), "gl7-3-15.lgp");
  std::optional<PacketName> n = ParseLeaguePacketName("gl7-3-15.lgp");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->league, 7);
  EXPECT_EQ(n->board, 3);
  EXPECT_EQ(n->sequence, 15u);
  for (const char* name : {"gl7-3-015.lgp", "gl7-3--15.lgp", "gl7-3-+15.lgp", "../gl7-3-15.lgp", "gl7-3-15.lgp.tmp",
                           "gl7-1000-1.lgp", "gl7-3-0.lgp", "gl7-3.lgp", "gl.lgp", ""})
    EXPECT_FALSE(ParseLeaguePacketName(name)) << name;
}

}  // namespace
}  // namespace gravlok
