#include <gtest/gtest.h>

#include <algorithm>

#include "door/terminal.h"
#include "platform/exit.h"
#include "platform/number_text.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

// A game on fakes, not yet started: the terminal routines alone.
class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() {
    g.StartTime = rig.clock.Now();
    g.TimeLimit = 60;
  }
  void Remote() {
    g.LocalMode = false;
    g.ComPort = 0;
  }
  // Reads a line, returning "<exit N>" when the visit ended instead.
  std::string Read(bool endVisit = true) {
    std::string line;
    int code = testing::ExitCodeOf(g, [&] { line = ReadInput(g, endVisit); });
    return code < 0 ? line : "<exit " + std::to_string(code) + ">";
  }
  VisitRig rig{testing::Storage::kMemory};
  Game& g = rig.game;
};

TEST_F(TerminalTest, LineEditorEchoesToBothSides) {
  Remote();
  struct Case {
    const char* name;
    std::string keys;
    std::string line;
    std::string echo;  // what the caller receives, the final CR LF included
  };
  const Case cases[] = {
      {"plain", "go\r", "go", "go\r\n"},
      {"backspace", "ab\b\r", "a", "ab\b \b\r\n"},
      {"backspace on empty line", "\b\r", "", "\r\n"},
      {"ctrl-x clears", "abcde\x18\r", "", "abcde\b \b\b \b\b \b\b \b\b \b\r\n"},
      {"ignored keys", "a\t\x1b\x7f\x80\xff" "b\r", "ab", "ab\r\n"},
      {"enter alone", "\r", "", "\r\n"},
  };
  for (const Case& c : cases) {
    rig.link.sent.clear();
    rig.link.keys.Type(c.keys);
    EXPECT_EQ(Read(), c.line) << c.name;
    EXPECT_EQ(rig.link.sent, c.echo) << c.name;
  }
}

TEST_F(TerminalTest, EightiethCharacterEndsTheLine) {
  rig.console.keys.Type(std::string(85, 'x'));
  std::string line = Read();
  EXPECT_EQ(line, std::string(80, 'x'));
  EXPECT_EQ(Read(), "<exit 0>") << "the five keys left over wait for the next read, which then times out";
}

TEST_F(TerminalTest, LocalAndRemoteKeysBuildOneLine) {
  Remote();
  rig.console.keys.Type("ab");
  rig.link.keys.Type("cd\r");
  // One pass takes a local key first, then one from the caller.
  EXPECT_EQ(Read(), "acbd");
}

TEST_F(TerminalTest, LocalModeNeverTouchesTheLine) {
  rig.console.keys.Type("hi\r");
  EXPECT_EQ(Read(), "hi");
  WriteLine(g, "text");
  EXPECT_EQ(rig.link.carrierTests, 0);
  EXPECT_EQ(rig.link.sent, "");
  EXPECT_EQ(rig.console.transcript, "hi\ntext\n");
}

TEST_F(TerminalTest, TimeLimitAcrossMidnight) {
  g.StartTime = TimeOfDay{23, 59, 30};
  rig.clock.Set(2026, 12, 23, 0, 4, 59);
  EXPECT_FALSE(TimeExceeded(g, g.StartTime, 5));
  rig.clock.Set(2026, 12, 23, 0, 5, 0);
  EXPECT_TRUE(TimeExceeded(g, g.StartTime, 5));
  EXPECT_TRUE(TimeExceeded(g, TimeOfDay{0, 5, 0}, -1)) << "a negative limit has always passed";
  // Whole clock minutes: 23:50 to 00:10 is 20 minutes.
  rig.clock.Set(2026, 12, 23, 0, 10, 0);
  EXPECT_FALSE(TimeExceeded(g, TimeOfDay{23, 50, 0}, 20));
  EXPECT_TRUE(TimeExceeded(g, TimeOfDay{23, 50, 0}, 19));
  // A limit of 0 holds until the clock minute changes.
  rig.clock.Set(2026, 12, 23, 10, 0, 59);
  EXPECT_FALSE(TimeExceeded(g, TimeOfDay{10, 0, 30}, 0));
  rig.clock.Set(2026, 12, 23, 10, 1, 0);
  EXPECT_TRUE(TimeExceeded(g, TimeOfDay{10, 0, 30}, 0));
}

TEST_F(TerminalTest, ExpiredTimeIsReportedAtTheStartOfARead) {
  g.StartTime = rig.clock.Now();
  g.TimeLimit = -1;
  rig.console.keys.Type("x\r");
  EXPECT_EQ(Read(false), "");
  EXPECT_TRUE(g.InputCutShort);
  EXPECT_EQ(rig.console.transcript, "Your time has expired\n");
  EXPECT_EQ(Read(true), "<exit 0>");
}

TEST_F(TerminalTest, InactivityLimitCountsWholeMinutesFromTheLastKey) {
  g.StartTime = rig.clock.Now();
  g.TimeLimit = 60;
  rig.clock.SetTime(10, 0, 0);
  rig.console.keys.Pause(59'000);
  rig.console.keys.Type("a");  // a key at 10:00:59
  EXPECT_EQ(Read(false), "");
  EXPECT_TRUE(g.InputCutShort);
  EXPECT_EQ(rig.console.transcript, "aTiming you out\n");
  // Timed out at the first test made at or after 10:04:00.
  TimeOfDay now = rig.clock.Now();
  EXPECT_EQ(now.hour, 10);
  EXPECT_EQ(now.minute, 4);
  EXPECT_EQ(now.second, 0);
}

TEST_F(TerminalTest, LostCarrierEndsOrCutsTheRead) {
  Remote();
  g.TimeLimit = 60;
  rig.link.carrier = false;
  EXPECT_EQ(Read(false), "");
  EXPECT_TRUE(g.InputCutShort);
  EXPECT_EQ(rig.console.transcript, "Carrier dropped\n");
  EXPECT_EQ(rig.link.sent, "") << "nothing is sent to a line that is gone";
  EXPECT_EQ(Read(true), "<exit 0>");
}

TEST_F(TerminalTest, StopSignalEndsTheVisit) {
  g.TimeLimit = 60;
  rig.events.stop = true;
  EXPECT_EQ(Read(true), "<exit 0>");
}

TEST_F(TerminalTest, RemoteOnlyHidesTextButNotLineEnds) {
  Remote();
  g.RemoteOnly = true;
  WriteText(g, "secret");
  NewLine(g);
  EXPECT_EQ(rig.link.sent, "secret\r\n");
  EXPECT_EQ(rig.console.transcript, "\n");
}

TEST_F(TerminalTest, WriteLinesShowsEachLineOnBothSidesLikeWriteLine) {
  struct Case {
    const char* name;
    bool remote, remoteOnly, carrier;
    std::string sent, shown;
  };
  const Case cases[] = {
      {"both sides", true, false, true, "first\r\n\r\n  third  \r\n", "first\n\n  third  \n"},
      {"remote only", true, true, true, "first\r\n\r\n  third  \r\n", "\n\n\n"},
      {"local mode", false, false, true, "", "first\n\n  third  \n"},
      {"carrier gone", true, false, false, "", "first\n\n  third  \n"},
  };
  for (const Case& c : cases) {
    if (c.remote) Remote();
    g.LocalMode = !c.remote;
    g.RemoteOnly = c.remoteOnly;
    rig.link.carrier = c.carrier;
    rig.link.sent.clear();
    rig.console.transcript.clear();
    WriteLines(g, "first\r\n\r\n  third  \r\n");
    EXPECT_EQ(rig.link.sent, c.sent) << c.name;
    EXPECT_EQ(rig.console.transcript, c.shown) << c.name;
  }
}

TEST_F(TerminalTest, OutputWaitsForTheDriverAndStopsWhenTheLineGoes) {
  Remote();
  rig.link.busyPolls = 2;
  WriteText(g, "ab");
  EXPECT_EQ(rig.link.sent, "ab");
  EXPECT_EQ(rig.link.pending, 0) << "each character waits until the driver has sent everything";
  rig.link.carrier = false;
  WriteLine(g, "cd");
  EXPECT_EQ(rig.link.sent, "ab");
  EXPECT_GT(rig.link.purges, 0) << "a gone carrier discards pending output";
  EXPECT_EQ(rig.console.transcript, "abcd\n");
}

TEST_F(TerminalTest, AHangUpEndsTheWaitForABusyLine) {
  Remote();
  rig.link.busyPolls = 1'000'000;  // the driver never gets the line free in this test
  rig.events.stop = true;
  WriteText(g, "ab");
  EXPECT_EQ(rig.link.sent, "ab") << "the text still goes out";
  EXPECT_EQ(rig.link.pending, rig.link.busyPolls - 1) << "one look at the busy line, then no more waiting";
  EXPECT_EQ(rig.console.transcript, "ab");
}

// Work done in a pause: what was written is with the caller before it,
// and the pause ends as long after it began as a plain one, or at once
// when the work took longer.
TEST_F(TerminalTest, APauseWithWorkInItEndsOnTime) {
  Remote();
  for (int64_t workMs : {0, 300, 2500}) {
    rig.link.sent.clear();
    rig.clock.sleptMs = 0;
    const int64_t start = rig.clock.NowMs();
    WriteText(g, "banner");
    std::string seenAtWork;
    DelayDoing(g, 1800, [&] {
      seenAtWork = rig.link.sent;
      rig.clock.Advance(workMs);
    });
    EXPECT_EQ(seenAtWork, "banner") << workMs;
    EXPECT_EQ(rig.clock.NowMs() - start, std::max<int64_t>(1800, workMs)) << workMs;
    EXPECT_EQ(rig.clock.sleptMs, std::max<int64_t>(0, 1800 - workMs)) << workMs;
  }
}

TEST_F(TerminalTest, ALocalEnterLeavesTheCallersKeyForTheNextRead) {
  Remote();
  rig.console.keys.Type("a\r");
  rig.link.keys.Type("bc\r");
  // One pass takes a and b, the next the local Enter, which ends the line
  // before the caller's side is read.
  EXPECT_EQ(Read(), "ab");
  EXPECT_EQ(rig.link.sent, "ab\r\n") << "c was neither echoed nor put on the line";
  EXPECT_EQ(Read(), "c");
  EXPECT_TRUE(rig.link.keys.Empty());
}

TEST(Answers, NumbersAndLetters) {
  struct Case {
    const char* text;
    std::optional<int16_t> value;
  };
  const Case cases[] = {
      {"42", 42},       {"  -7", -7},    {"+5", 5},        {"32767", 32767}, {"-32768", -32768},
      {"32768", {}},    {"70000", {}},   {"", {}},         {"  ", {}},       {"-", {}},
      {"12a", {}},      {"1 2", {}},     {"99999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(FirstLetter("yes"), 'Y');
  EXPECT_EQ(FirstLetter("Q"), 'Q');
  EXPECT_EQ(FirstLetter(""), 0);
  EXPECT_EQ(RightAligned(42, 5), "   42");
  EXPECT_EQ(RightAligned(123456, 3), "123456");
}

TEST(LabeledNumber, WritesPlainDecimal) {
  VisitRig rig{testing::Storage::kMemory};
  WriteLabeledNumber(rig.game, "Turns: ", -12);
  WriteLabeledNumber(rig.game, "x", 0);
  EXPECT_EQ(rig.console.transcript, "Turns: -12\nx0\n");
}

}  // namespace
}  // namespace gravlok
