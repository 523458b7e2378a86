#include <gtest/gtest.h>

#include "door/text_screens.h"
#include "game/game.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::FakeLink;
using testing::VisitRig;

TEST(TextScreens, CallerGetsEveryCharacterLocalScreenOnlyLineEnds) {
  struct Case {
    const char* name;
    std::string file;
    std::string caller;
    std::string local;
  };
  const Case cases[] = {
      {"CR LF and bare CR are line ends", "\x1b[1mHi\r\nthere\rx", "\x1b[1mHi\r\nthere\r\nx", "\n\n"},
      {"Ctrl-Z ends the text", "one\r\ntwo\x1a" "three\r\n", "one\r\ntwo", "\n"},
      {"LF alone is an ordinary character", "a\nb\r\n", "a\nb\r\n", "\n"},
      {"last line without CR", "end", "end", ""},
      {"high bytes pass unchanged", "\xb0\xdb\r\n", "\xb0\xdb\r\n", "\n"},
  };
  for (const Case& c : cases) {
    VisitRig rig{testing::Storage::kMemory};
    rig.game.LocalMode = false;
    rig.PutBytes("gravlok.msg", std::vector<uint8_t>(c.file.begin(), c.file.end()));
    ShowTextFile(rig.game, "gravlok.msg");
    EXPECT_EQ(rig.link.sent, c.caller) << c.name;
    EXPECT_EQ(rig.console.transcript, c.local) << c.name;
    EXPECT_FALSE(rig.game.RemoteOnly) << c.name;
  }
}

// Line ends at every place around the sixteen-byte pieces a long screen is
// looked at in: each CR, with or without its LF, is one line end on both
// sides, wherever it falls, and the bytes between pass unchanged.
TEST(TextScreens, LineEndsAnywhereInTheTextAreEachOneLineEnd) {
  for (size_t at = 0; at < 40; ++at) {
    for (const char* end : {"\r", "\r\n"}) {
      std::string file, caller;
      size_t ends = 0;
      // CR LF lines of several lengths, the line end under test at `at`,
      // then more CR LF lines, and a last line without one.
      for (int i = 0; i < 6; ++i) {
        std::string line(static_cast<size_t>(i * 7 + 3), static_cast<char>('a' + i));
        file += line + "\r\n";
        caller += line + "\r\n";
        ++ends;
      }
      std::string head(at, 'x');
      file += head + end;
      caller += head + "\r\n";
      ++ends;
      for (int i = 0; i < 3; ++i) {
        file += "tail\r\n";
        caller += "tail\r\n";
        ++ends;
      }
      file += "last";
      caller += "last";
      VisitRig rig{testing::Storage::kMemory};
      rig.game.LocalMode = false;
      rig.PutBytes("gravlok.msg", std::vector<uint8_t>(file.begin(), file.end()));
      ShowTextFile(rig.game, "gravlok.msg");
      EXPECT_EQ(rig.link.sent, caller) << "at " << at << (end[1] ? " CR LF" : " CR");
      EXPECT_EQ(rig.console.transcript, std::string(ends, '\n')) << "at " << at;
    }
  }
}

// A CR as the very last byte, or just before the last, ends its line too.
TEST(TextScreens, ACrAtTheEndOfTheFileIsALineEnd) {
  for (size_t len = 0; len < 40; ++len) {
    std::string body(len, 'y');
    for (const std::string& file : {body + "\r", body + "\r" + "z"}) {
      VisitRig rig{testing::Storage::kMemory};
      rig.game.LocalMode = false;
      rig.PutBytes("gravlok.msg", std::vector<uint8_t>(file.begin(), file.end()));
      ShowTextFile(rig.game, "gravlok.msg");
      std::string caller = file;
      caller.insert(len + 1, "\n");
      EXPECT_EQ(rig.link.sent, caller) << len;
      EXPECT_EQ(rig.console.transcript, "\n") << len;
    }
  }
}

// The caller hangs up while the screen goes out: nothing of it is sent after
// the loss, and the visit goes on to the next prompt, which ends it.
TEST(TextScreens, ACallerGoneInTheMiddleOfAScreenIsSentNoMoreOfIt) {
  class HangingUpLink : public FakeLink {
   public:
    using FakeLink::FakeLink;
    void Send(uint8_t c) override {
      FakeLink::Send(c);
      if (sent.ends_with("two")) carrier = false;
    }
  };
  VisitRig rig;
  HangingUpLink link(rig.clock);
  Game g{Platform{rig.console, link, rig.clock, rig.random, rig.files, rig.events}};
  g.LocalMode = false;
  const std::string screen = "one\r\ntwo three\r\nfour\r\n";
  testing::WriteBytes(rig.dir.File("gravlok.msg"), std::vector<uint8_t>(screen.begin(), screen.end()));
  ShowTextFile(g, "gravlok.msg");
  EXPECT_EQ(link.sent, "one\r\ntwo");
  EXPECT_EQ(rig.console.transcript, "\n\n\n");
  EXPECT_FALSE(g.RemoteOnly);
}

// A long screen goes to a line that takes blocks in a few of them, not a
// call per line, and all of it is handed on before ShowTextFile returns.
TEST(TextScreens, ALongScreenGoesInBlocksAndIsAllOutOnReturn) {
  class BlockLink : public FakeLink {
   public:
    using FakeLink::FakeLink;
    size_t SendBlock(const uint8_t* data, size_t n) override {
      ++blocks;
      held.append(reinterpret_cast<const char*>(data), n);
      return n;
    }
    bool PushOutput() override {
      sent += held;
      held.clear();
      return true;
    }
    std::string held;
    int blocks = 0;
  };
  VisitRig rig;
  BlockLink link(rig.clock);
  Game g{Platform{rig.console, link, rig.clock, rig.random, rig.files, rig.events}};
  g.LocalMode = false;
  std::string screen, caller;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "line " + std::to_string(i);
    // One line in the middle ends in a bare CR.
    screen += line + (i == 100 ? "\r" : "\r\n");
    caller += line + "\r\n";
  }
  testing::WriteBytes(rig.dir.File("gravlok.msg"), std::vector<uint8_t>(screen.begin(), screen.end()));
  ShowTextFile(g, "gravlok.msg");
  EXPECT_EQ(link.sent, caller);
  EXPECT_EQ(link.held, "");
  EXPECT_LT(link.blocks, 10);
  EXPECT_EQ(rig.console.transcript, std::string(200, '\n'));
}

TEST(TextScreens, MissingFileShowsNothingAndColourPicksTheClrScreen) {
  VisitRig rig{testing::Storage::kMemory};
  EXPECT_FALSE(FileExists(rig.game, "gravlok.msg"));
  ShowTextFile(rig.game, "gravlok.msg");
  EXPECT_EQ(rig.console.transcript, "");

  VisitRig colour{testing::Storage::kMemory};
  colour.WriteWorld();
  colour.PutBytes("gravlok.clr", {'C', '\r', '\n'});
  colour.PutBytes("gravlok.msg", {'M', '\r', '\n'});
  colour.WriteDropFile("Caller", 1, 60, 'Y');
  colour.link.keys.Type("Hue\ry\rq\ry\r");
  colour.random.Expect(2, 1);
  EXPECT_EQ(colour.Run(), 0);
  EXPECT_NE(colour.link.sent.find("C\r\n\r\n\r\n\r\nName not found."), std::string::npos);
  EXPECT_EQ(colour.link.sent.find("M\r\n"), std::string::npos);
}

}  // namespace
}  // namespace gravlok
