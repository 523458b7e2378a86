#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/message_file.h"
#include "game/messages.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

MessageRecord Msg(int16_t recipient, int16_t sender, const std::string& text, int16_t month = 12, int16_t day = 5,
                  int16_t year = 2026, uint8_t unread = 1) {
  MessageRecord m;
  m.Text = text;
  m.Recipient = recipient;
  m.Sender = sender;
  m.Month = month;
  m.Day = day;
  m.Year = year;
  m.Unread = unread;
  return m;
}

class MessagesTest : public ::testing::Test {
 protected:
  MessagesTest() {
    rig.WriteWorld();
    g.StartTime = rig.clock.Now();
    g.TimeLimit = 60;
    g.CurrentPlayer.PlayerNo = 3;
  }
  void Open(const std::vector<MessageRecord>& messages = {}) {
    std::vector<uint8_t> bytes;
    for (const MessageRecord& m : messages) {
      std::vector<uint8_t> b = EncodeMessage(m);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    rig.PutBytes("smallmsg.msg", bytes);
    g.MessageFile = rig.files.OpenRecords("smallmsg.msg", kMessageRecordSize);
  }
  // The Unread byte of every record, as it stands on disk.
  std::vector<int> UnreadOnDisk() const {
    std::vector<uint8_t> bytes = rig.Bytes("smallmsg.msg");
    EXPECT_EQ(bytes.size() % kMessageRecordSize, 0u);
    std::vector<int> flags;
    for (size_t at = 0; at + kMessageRecordSize <= bytes.size(); at += kMessageRecordSize)
      flags.push_back(bytes[at + 91]);
    return flags;
  }
  // n messages for the current player, "m1" to "mn", from one sender on one day.
  static std::vector<MessageRecord> Many(int n) {
    std::vector<MessageRecord> v;
    for (int i = 1; i <= n; ++i) v.push_back(Msg(3, 1, std::string("m").append(std::to_string(i))));
    return v;
  }
  static std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s.append("m").append(std::to_string(i)).append("\n");
    return s;
  }
  const std::string& Out() const { return rig.console.transcript; }
  VisitRig rig{testing::Storage::kMemory};
  Game& g = rig.game;
};

TEST_F(MessagesTest, PostAppendsOneUnreadRecordDatedToday) {
  Open({Msg(9, 9, "already here")});
  rig.clock.Set(2027, 3, 9, 14, 30, 0);
  PostMessage(*g.MessageFile, g.Sys.clock.Today(), 4, -1, std::string(80, 'a') + std::string(20, 'b'));
  PostMessage(*g.MessageFile, g.Sys.clock.Today(), 0x0102, 0x0304, "hi");
  std::vector<uint8_t> bytes = rig.Bytes("smallmsg.msg");
  ASSERT_EQ(bytes.size(), 3u * kMessageRecordSize);

  std::vector<uint8_t> first(bytes.begin() + kMessageRecordSize, bytes.begin() + 2 * kMessageRecordSize);
  std::vector<uint8_t> expected = {80};
  expected.insert(expected.end(), 80, 'a');
  for (int b : {0x04, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x09, 0x00, 0xEB, 0x07, 0x01}) expected.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(first, expected) << "text cut to 80; recipient, sender -1, month, day, year, unread";

  MessageRecord second = DecodeMessage(
      std::vector<uint8_t>(bytes.begin() + 2 * kMessageRecordSize, bytes.end()));
  EXPECT_EQ(second, Msg(0x0102, 0x0304, "hi", 3, 9, 2027, 1)) << "appended after the first";
}

TEST_F(MessagesTest, NoneShowsNothingAndDoesNotPause) {
  Open({Msg(2, 3, "for someone else"), Msg(3, 1, "already read", 12, 5, 2026, 0)});
  rig.console.keys.Type("\r");
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "Nothing...\n");
  EXPECT_FALSE(rig.console.keys.Empty()) << "no pause";
  EXPECT_EQ(UnreadOnDisk(), (std::vector<int>{1, 0}));
}

TEST_F(MessagesTest, EmptyFileShowsNothing) {
  Open();
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "Nothing...\n");
}

TEST_F(MessagesTest, DateLinesGroupByDateAndSender) {
  Open({
      Msg(3, 1, "one"),                       // 12-5-2026 from 1: date line
      Msg(3, 1, "two"),                       // same day, same sender
      Msg(5, 1, "not mine"),                  // skipped, and does not break the group
      Msg(3, 1, "seen", 12, 5, 2026, 0),      // read before: skipped
      Msg(3, 2, "three"),                     // another sender: date line again
      Msg(3, -1, "gang"),                     // a gang: date line again
      Msg(3, -1, "gang again"),               // same
      Msg(3, -1, "next day", 12, 6, 2026),    // another day
      Msg(3, -1, "next month", 1, 6, 2026),   // another month, same day number
      Msg(3, -1, "next year", 1, 6, 2027),    // another year
  });
  rig.console.keys.Type("x\r");
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(),
            "12-5-2026\none\ntwo\n"
            "12-5-2026\nthree\n"
            "12-5-2026\ngang\ngang again\n"
            "12-6-2026\nnext day\n"
            "1-6-2026\nnext month\n"
            "1-6-2027\nnext year\n"
            "<Press enter>x\n");
  EXPECT_TRUE(rig.console.keys.Empty());
  EXPECT_EQ(UnreadOnDisk(), (std::vector<int>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

  // Shown once only.
  rig.console.transcript.clear();
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "Nothing...\n");
}

TEST_F(MessagesTest, MarkingReadRewritesOnlyTheUnreadByte) {
  std::vector<MessageRecord> messages = {Msg(3, 7, "hello", 11, 30, 2026), Msg(4, 7, "other")};
  Open(messages);
  std::vector<uint8_t> before = rig.Bytes("smallmsg.msg");
  rig.console.keys.Type("\r");
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  std::vector<uint8_t> after = rig.Bytes("smallmsg.msg");
  ASSERT_EQ(after.size(), before.size());
  before[91] = 0;
  EXPECT_EQ(after, before);
}

TEST_F(MessagesTest, ExactlyOnePageEndingTheFileHasNoPause) {
  Open(Many(kMessagesPerPage));
  rig.console.keys.Type("\r");
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "12-5-2026\n" + Lines(1, kMessagesPerPage));
  EXPECT_FALSE(rig.console.keys.Empty()) << "no pause";
  EXPECT_EQ(UnreadOnDisk(), std::vector<int>(kMessagesPerPage, 0));
}

TEST_F(MessagesTest, FullPageFollowedByOtherRecordsPausesOnce) {
  std::vector<MessageRecord> messages = Many(kMessagesPerPage);
  messages.push_back(Msg(8, 1, "for player 8"));
  Open(messages);
  rig.console.keys.Type("\r\r");
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "12-5-2026\n" + Lines(1, kMessagesPerPage) + "<Press enter>\n");
  EXPECT_FALSE(rig.console.keys.Empty()) << "one pause only: no closing pause after a full page";
}

TEST_F(MessagesTest, SecondPageEndsWithClosingPause) {
  Open(Many(kMessagesPerPage + 2));
  rig.console.keys.Type("a\rb\r\r");
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "12-5-2026\n" + Lines(1, kMessagesPerPage) + "<Press enter>a\n" +
                       Lines(kMessagesPerPage + 1, kMessagesPerPage + 2) + "<Press enter>b\n");
  EXPECT_FALSE(rig.console.keys.Empty());
}

TEST_F(MessagesTest, DestroyedPlayerGetsNoClosingPauseNorNothing) {
  g.CurrentPlayer.Destroyed = 'Y';
  Open({Msg(3, 1, "boom"), Msg(3, 1, "bang")});
  rig.console.keys.Type("\r");
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "12-5-2026\nboom\nbang\n");
  EXPECT_FALSE(rig.console.keys.Empty());
  EXPECT_EQ(UnreadOnDisk(), (std::vector<int>{0, 0}));

  rig.console.transcript.clear();
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "") << "no \"Nothing...\" for a destroyed player";
}

TEST_F(MessagesTest, DestroyedPlayerStillPausesWithinTheList) {
  g.CurrentPlayer.Destroyed = 'Y';
  Open(Many(kMessagesPerPage + 1));
  rig.console.keys.Type("\r\r");
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "12-5-2026\n" + Lines(1, kMessagesPerPage) + "<Press enter>\n" +
                       Lines(kMessagesPerPage + 1, kMessagesPerPage + 1));
  EXPECT_FALSE(rig.console.keys.Empty());
}

// A visit that ends at a pause leaves the messages not yet shown unread.
TEST(MessagesVisit, TimeOutAtPauseKeepsTheRestUnread) {
  VisitRig rig{testing::Storage::kMemory};
  rig.WriteWorld();
  rig.clock.Set(2026, 12, 22, 9, 0, 0);
  PlayerRecord p = testing::ReturningPlayer(0, "Ann");
  p.LastDay = 21;
  p.LastMonth = 12;
  rig.PutPlayer(p);
  std::vector<uint8_t> bytes;
  for (int i = 1; i <= kMessagesPerPage + 1; ++i) {
    std::vector<uint8_t> b = EncodeMessage(Msg(0, 1, std::string("m").append(std::to_string(i))));
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  rig.PutBytes("smallmsg.msg", bytes);
  rig.WriteDropFile("Ann");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_NE(rig.console.transcript.find("m15\n<Press enter>Timing you out\n"), std::string::npos)
      << rig.console.transcript;
  EXPECT_EQ(rig.console.transcript.find("m16"), std::string::npos);
  std::vector<uint8_t> after = rig.Bytes("smallmsg.msg");
  ASSERT_EQ(after.size(), bytes.size());
  for (int i = 0; i < kMessagesPerPage; ++i) EXPECT_EQ(after[i * kMessageRecordSize + 91], 0) << "message " << i + 1;
  EXPECT_EQ(after[kMessagesPerPage * kMessageRecordSize + 91], 1);
}


// A file far longer than one block of the reader, the player's messages
// spread over several blocks among other players' and some read before:
// the same pages as a short file gives, and on disk only his Unread bytes
// change.
TEST_F(MessagesTest, AFileOfManyBlocksGivesTheSamePagesAndOnlyItsMarksChange) {
  std::vector<MessageRecord> messages;
  int mine = 0;
  for (int n = 0; n < 3000; ++n) {
    if (n % 71 == 3 && mine < 2 * kMessagesPerPage + 5) {
      messages.push_back(Msg(3, 1, std::string("m").append(std::to_string(++mine))));
    } else if (n % 71 == 40) {
      messages.push_back(Msg(3, 1, "seen", 12, 5, 2026, 0));
    } else {
      messages.push_back(Msg(static_cast<int16_t>(n % 5 == 3 ? 4 : n % 5), 2, "other " + std::to_string(n)));
    }
  }
  ASSERT_EQ(mine, 2 * kMessagesPerPage + 5);
  Open(messages);
  std::vector<uint8_t> expected = rig.Bytes("smallmsg.msg");
  for (size_t n = 0; n < messages.size(); ++n)
    if (messages[n].Recipient == 3 && messages[n].Text != "seen") expected[n * kMessageRecordSize + 91] = 0;

  rig.console.keys.Type("a\rb\rc\r");
  DeliverMessages(g, *g.MessageFile, g.CurrentPlayer);
  EXPECT_EQ(Out(), "12-5-2026\n" + Lines(1, kMessagesPerPage) + "<Press enter>a\n" +
                       Lines(kMessagesPerPage + 1, 2 * kMessagesPerPage) + "<Press enter>b\n" +
                       Lines(2 * kMessagesPerPage + 1, mine) + "<Press enter>c\n");
  EXPECT_TRUE(rig.console.keys.Empty());
  EXPECT_EQ(rig.Bytes("smallmsg.msg"), expected);
}

}  // namespace
}  // namespace gravlok
