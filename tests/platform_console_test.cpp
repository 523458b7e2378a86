#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/event_wait.h"
#include "platform/key_decoder.h"
#include "platform/terminal_console.h"
#include "support/pty_terminal.h"

namespace gravlok {
namespace {

// ------------------------------------------------------------ key decoder

struct KeyCase {
  const char* what;
  std::vector<std::string> feeds;  // each feed is what one read delivered
  bool expire;                     // no more bytes came within the wait
  std::vector<uint8_t> keys;
};

TEST(KeyDecoder, TurnsTerminalBytesIntoKeys) {
  const KeyCase cases[] = {
      {"plain letters", {"aZ9 "}, false, {'a', 'Z', '9', ' '}},
      {"arrow keys", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, false, {0, 0, 0, 0}},
      {"arrow key between letters", {"x\x1b[Ay"}, false, {'x', 0, 'y'}},
      {"application-mode arrow and F1", {"\x1bOA\x1bOP"}, false, {0, 0}},
      {"F5 and Delete", {"\x1b[15~\x1b[3~"}, false, {0, 0}},
      {"modified arrow", {"\x1b[1;5A"}, false, {0}},
      {"linux console F1", {"\x1b[[Aq"}, false, {0, 'q'}},
      {"sequence split across reads", {"\x1b", "[1", "5~k"}, false, {0, 'k'}},
      {"lone ESC", {"\x1b"}, true, {27}},
      {"ESC then a letter", {"\x1bq"}, false, {27, 'q'}},
      {"two ESCs", {"\x1b\x1b"}, true, {27, 27}},
      {"sequence cut short", {"\x1b[1;"}, true, {0}},
      {"sequence cut by a control byte", {"\x1b[1\r"}, false, {0, 13}},
      {"DEL is backspace", {"\x7f"}, false, {8}},
      {"LF is Enter, CR stays", {"\n\r"}, false, {13, 13}},
      {"Ctrl-X, tab and high bytes pass", {"\x18\t\xb0"}, false, {24, 9, 0xB0}},
  };
  const auto now = KeyDecoder::Clock::now();
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder d;
    std::string got;
    for (const std::string& f : c.feeds) d.Feed(f, now, got);
    if (c.expire) {
      EXPECT_TRUE(d.Pending());
      d.Expire(got);
    }
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), c.keys);
    EXPECT_FALSE(d.Pending());
  }
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
  const auto now = KeyDecoder::Clock::now();
  KeyDecoder d;
  std::string got;
  d.Feed("\x1b[", now, got);
  EXPECT_EQ(got, "");
  EXPECT_TRUE(d.Pending());
  d.Feed("2", now, got);
  EXPECT_EQ(got, "");
  d.Feed("~", now, got);
  EXPECT_EQ(got, std::string(1, '\0'));
  EXPECT_FALSE(d.Pending());
}

// ------------------------------------------------------------------ CP437

TEST(Cp437, GlyphsAndUtf8) {
  const std::pair<uint8_t, const char*> samples[] = {
      {'A', "A"},          {'~', "~"},          {0x01, "\u263A"}, {0x7F, "\u2302"},
      {0x80, "\u00C7"},    {0x9E, "\u20A7"},    {0xB0, "\u2591"}, {0xB3, "\u2502"},
      {0xC9, "\u2554"},    {0xCD, "\u2550"},    {0xDB, "\u2588"}, {0xE1, "\u00DF"},
      {0xE3, "\u03C0"},    {0xF8, "\u00B0"},    {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (auto [byte, utf8] : samples) {
    std::string s;
    AppendCp437Utf8(s, byte);
    EXPECT_EQ(s, utf8) << "byte " << int(byte);
  }
  // A slip in the table shows as a glyph used twice.
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    if (b == 32) continue;
    EXPECT_TRUE(seen.insert(Cp437CodePoint(static_cast<uint8_t>(b))).second) << "byte " << b;
  }
  for (int b = 32; b < 127; ++b) EXPECT_EQ(Cp437CodePoint(static_cast<uint8_t>(b)), char32_t(b));
}

TEST(Cp437, FromUtf8) {
  struct Case {
    std::string utf8;
    std::optional<std::string> cp437;
    char32_t lacking;
  };
  const Case cases[] = {
      {"Jane Caller", "Jane Caller", 0},
      {"Ren\u00e9e \u00c7\u2591\u03c0\u00a0", "Ren\x82" "e \x80\xb0\xe3\xff", 0},
      {"\u20ac5", std::nullopt, 0x20AC},      // a character CP437 lacks
      {"a\U0001F600", std::nullopt, 0x1F600},  // beyond the BMP
      {"\u263a", std::nullopt, 0x263A},        // a glyph of a control byte is no character to type
      {"Ren\xe9", std::nullopt, 0},            // Latin-1: no UTF-8
      {"\xc3", std::nullopt, 0},               // cut short
      {"\xc0\xaf", std::nullopt, 0},           // overlong
      {"\xed\xa0\x80", std::nullopt, 0},       // a surrogate
      {"\x82", std::nullopt, 0},               // a continuation byte alone
  };
  for (const Case& c : cases) {
    char32_t lacking = 1;
    EXPECT_EQ(Cp437FromUtf8(c.utf8, &lacking), c.cp437) << c.utf8;
    EXPECT_EQ(lacking, c.lacking) << c.utf8;
  }
  // Every byte of the upper half there and back.
  for (int b = 0x80; b < 0x100; ++b) {
    std::string utf8;
    AppendCp437Utf8(utf8, static_cast<uint8_t>(b));
    EXPECT_EQ(Cp437FromUtf8(utf8), std::string(1, static_cast<char>(b))) << "byte " << b;
  }
}

// ------------------------------------------------- renderer vs. terminal

// A small VT100/xterm screen: enough to replay what TerminalConsole sends
// and to fail on anything it should not send.
class VtScreen {
 public:
  struct Glyph {
    char32_t ch = ' ';
    int fg = kLightGrey, bg = kBlack;
  };

  VtScreen(int w, int h) : w_(w), h_(h), bot_(h - 1), cells_(w * h) {}

  void Feed(const std::string& bytes) {
    for (char c : bytes) Byte(static_cast<uint8_t>(c));
  }

  const Glyph& At(int col, int row) const { return cells_[(row - 1) * w_ + (col - 1)]; }
  int Col() const { return x_ + 1; }
  int Row() const { return y_ + 1; }
  bool PendingWrap() const { return pending_; }
  int Width() const { return w_; }
  int Height() const { return h_; }
  // A glyph other than a blank landed outside the top-left 80 x 25.
  bool Strayed() const { return strayed_; }

 private:
  static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

  void Byte(uint8_t b) {
    if (utfLeft_ > 0) {
      if ((b & 0xC0) != 0x80) ADD_FAILURE() << "broken UTF-8";
      cp_ = (cp_ << 6) | (b & 0x3F);
      if (--utfLeft_ == 0) Put(cp_);
      return;
    }
    if (state_ == 1) {
      if (b != '[') ADD_FAILURE() << "unexpected ESC " << int(b);
      state_ = 2;
      params_.clear();
      return;
    }
    if (state_ == 2) {
      if (b >= 0x20 && b <= 0x3F) {
        params_ += static_cast<char>(b);
      } else {
        Csi(static_cast<char>(b));
        state_ = 0;
      }
      return;
    }
    if (b == 0x1B) {
      state_ = 1;
    } else if (b == '\r') {
      x_ = 0;
      pending_ = false;
    } else if (b == '\n') {
      pending_ = false;
      LineFeed();
    } else if (b == '\b') {
      pending_ = false;
      if (x_ > 0) --x_;
    } else if (b < 0x20 || b == 0x7F) {
      ADD_FAILURE() << "raw control byte " << int(b) << " sent to the terminal";
    } else if (b >= 0xE0) {
      cp_ = b & 0x0F;
      utfLeft_ = 2;
    } else if (b >= 0xC0) {
      cp_ = b & 0x1F;
      utfLeft_ = 1;
    } else if (b >= 0x80) {
      ADD_FAILURE() << "stray UTF-8 continuation byte";
    } else {
      Put(b);
    }
  }

  std::vector<int> Params() const {
    std::vector<int> out;
    std::string cur;
    for (char c : params_ + ";") {
      if (c == ';') {
        out.push_back(cur.empty() ? 0 : std::stoi(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    return out;
  }

  void Csi(char final) {
    if (!params_.empty() && params_[0] == '?') {
      if (params_ != "?25" || (final != 'h' && final != 'l')) ADD_FAILURE() << "private CSI " << params_ << final;
      return;
    }
    std::vector<int> p = Params();
    auto arg = [&](size_t i, int def) { return i < p.size() && p[i] > 0 ? p[i] : def; };
    switch (final) {
      case 'H':
        y_ = std::min(arg(0, 1), h_) - 1;
        x_ = std::min(arg(1, 1), w_) - 1;
        pending_ = false;
        break;
      case 'r':
        top_ = arg(0, 1) - 1;
        bot_ = std::min(arg(1, h_), h_) - 1;
        x_ = y_ = 0;
        pending_ = false;
        break;
      case 'J':
        if (p.size() != 1 || p[0] != 2) ADD_FAILURE() << "ED " << params_;
        for (Glyph& g : cells_) g = Glyph{' ', fg_, bg_};
        break;
      case 'm':
        for (int n : p) {
          if (n == 0) {
            fg_ = kLightGrey;
            bg_ = kBlack;
          } else if (n >= 30 && n <= 37) {
            fg_ = kPcOfAnsi[n - 30];
          } else if (n >= 90 && n <= 97) {
            fg_ = 8 + kPcOfAnsi[n - 90];
          } else if (n >= 40 && n <= 47) {
            bg_ = kPcOfAnsi[n - 40];
          } else if (n >= 100 && n <= 107) {
            bg_ = 8 + kPcOfAnsi[n - 100];
          } else {
            ADD_FAILURE() << "SGR " << n;
          }
        }
        break;
      default:
        ADD_FAILURE() << "unexpected CSI " << params_ << final;
    }
  }

  void LineFeed() {
    if (y_ == bot_) {
      for (int r = top_; r < bot_; ++r)
        std::copy_n(cells_.begin() + (r + 1) * w_, w_, cells_.begin() + r * w_);
      std::fill_n(cells_.begin() + bot_ * w_, w_, Glyph{' ', fg_, bg_});  // erased in the colour in force
    } else if (y_ < h_ - 1) {
      ++y_;
    }
  }

  void Put(char32_t cp) {
    if (pending_) {  // autowrap
      pending_ = false;
      x_ = 0;
      LineFeed();
    }
    cells_[y_ * w_ + x_] = Glyph{cp, fg_, bg_};
    if ((x_ >= 80 || y_ >= 25) && cp != ' ') strayed_ = true;
    if (x_ == w_ - 1) {
      pending_ = true;
    } else {
      ++x_;
    }
  }

  int w_, h_;
  int x_ = 0, y_ = 0, top_ = 0, bot_;
  bool pending_ = false, strayed_ = false;
  int fg_ = kLightGrey, bg_ = kBlack;
  int state_ = 0, utfLeft_ = 0;
  char32_t cp_ = 0;
  std::string params_;
  std::vector<Glyph> cells_;
};

// A console drawing into a file, replayed on terminals of several sizes.
class RendererTest : public ::testing::Test {
 protected:
  RendererTest() : file_(std::tmpfile()), console_(-1, fileno(file_)) {
    screens_.emplace_back(80, 25);
    screens_.emplace_back(100, 30);
    screens_.emplace_back(132, 50);
  }
  ~RendererTest() override { std::fclose(file_); }

  std::string NewOutput() {
    console_.Flush();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = pread(fileno(file_), buf, sizeof buf, static_cast<off_t>(readPos_))) > 0) {
      out.append(buf, static_cast<size_t>(n));
      readPos_ += static_cast<size_t>(n);
    }
    return out;
  }

  // Every terminal must now show exactly what the model holds.
  void ExpectTerminalsMatchModel() {
    const std::string out = NewOutput();
    const ScreenModel& m = console_.Screen();
    for (VtScreen& vt : screens_) {
      SCOPED_TRACE("terminal " + std::to_string(vt.Width()) + "x" + std::to_string(vt.Height()));
      vt.Feed(out);
      int wrong = 0;
      for (int r = 1; r <= 25 && wrong < 5; ++r) {
        for (int c = 1; c <= 80 && wrong < 5; ++c) {
          const Cell& want = m.At(c, r);
          const VtScreen::Glyph& got = vt.At(c, r);
          char32_t glyph = Cp437CodePoint(want.ch);
          bool same = got.ch == glyph && got.bg == want.bg &&
                      (glyph == ' ' || glyph == 0xA0 || got.fg == want.fg);
          if (!same) {
            ++wrong;
            ADD_FAILURE() << "cell " << c << "," << r << ": model byte " << int(want.ch) << " fg "
                          << int(want.fg) << " bg " << int(want.bg) << ", terminal U+" << std::hex
                          << uint32_t(got.ch) << std::dec << " fg " << got.fg << " bg " << got.bg;
          }
        }
      }
      EXPECT_EQ(vt.Col(), m.CursorCol());
      EXPECT_EQ(vt.Row(), m.CursorRow());
      EXPECT_FALSE(vt.PendingWrap());
      EXPECT_FALSE(vt.Strayed());
    }
  }

  void Write(const std::string& s) {
    for (char c : s) console_.PutChar(static_cast<uint8_t>(c));
  }

  FILE* file_;
  TerminalConsole console_;
  std::vector<VtScreen> screens_;
  size_t readPos_ = 0;
};

TEST_F(RendererTest, GameFrameTextWrapsAndScrolls) {
  TerminalConsole& con = console_;
  con.ClearScreen();
  con.FillRow(1, kBlue);
  con.GotoXY(31, 1);
  con.SetColours(kWhite, kBlack);
  con.PutChar(']');
  con.SetColours(kLightCyan, kBlack);
  Write("     Gravlok     ");
  con.SetColours(kWhite, kBlack);
  con.PutChar('[');
  con.FillRow(25, kBlue);
  con.GotoXY(1, 25);
  con.SetColours(kLightCyan, kBlue);
  Write("Twenty Chars Name Xy");
  con.SetWindow(2, 24);
  con.SetColours(kLightGrey, kBlack);
  ExpectTerminalsMatchModel();

  // Lines of 79, 80 and 81 characters, backspaces and a line at column 80.
  for (int len : {79, 80, 81, 160, 3}) {
    Write(std::string(static_cast<size_t>(len), static_cast<char>('a' + len % 26)));
    con.LineEnd();
  }
  Write("typo");
  Write("\b \b\b \bed");
  con.PutChar(7);
  Write("\rOver");
  ExpectTerminalsMatchModel();

  // Every byte, control range included, in changing colours.
  for (int b = 0; b < 256; ++b) {
    con.SetColours(static_cast<uint8_t>(b % 16), static_cast<uint8_t>((b / 16) % 16));
    con.PutChar(static_cast<uint8_t>(b));
  }
  ExpectTerminalsMatchModel();

  // Enough lines to scroll the window many times, some in colour, some
  // ending exactly at column 80 on the bottom row.
  for (int i = 0; i < 60; ++i) {
    con.SetColours(static_cast<uint8_t>(i % 16), i % 7 == 0 ? kBlue : kBlack);
    if (i % 5 == 0) {
      Write(std::string(80, '#'));
    } else {
      Write("line " + std::to_string(i));
      con.LineEnd();
    }
  }
  ExpectTerminalsMatchModel();

  // A line end with the cursor below the window scrolls the window, not the
  // whole screen.
  con.GotoXY(70, 25);
  con.PutChar(10);
  con.LineEnd();
  Write("after");
  ExpectTerminalsMatchModel();
}

// One drawing call of any kind, arguments out of range included.
void RandomDrawingStep(Console& con, std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int op = pick(0, 99);
  if (op < 70) {
    con.PutChar(static_cast<uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : pick(32, 126)));
  } else if (op < 78) {
    con.PutChar(static_cast<uint8_t>(std::array<int, 4>{7, 8, 10, 13}[pick(0, 3)]));
  } else if (op < 84) {
    con.LineEnd();
  } else if (op < 89) {
    con.SetColours(static_cast<uint8_t>(pick(0, 15)), static_cast<uint8_t>(pick(0, 15)));
  } else if (op < 94) {
    con.GotoXY(pick(0, 82), pick(0, 27));
  } else if (op < 97) {
    int top = pick(1, 25);
    con.SetWindow(top, pick(top, 25));
  } else if (op < 99) {
    con.FillRow(pick(0, 26), static_cast<uint8_t>(pick(0, 15)));
  } else {
    con.ClearScreen();
  }
}

TEST_F(RendererTest, RandomDrawingKeepsTerminalsEqualToModel) {
  std::mt19937 rng(12345);
  console_.ClearScreen();
  for (int step = 1; step <= 4000; ++step) {
    RandomDrawingStep(console_, rng);
    if (step % 100 == 0) {
      SCOPED_TRACE("after step " + std::to_string(step));
      ExpectTerminalsMatchModel();
      if (HasFailure()) return;
    }
  }
}

TEST_F(RendererTest, CharacterAtAPositionGoesOutAsUtf8) {
  console_.GotoXY(5, 3);
  console_.SetColours(kYellow, kBlue);
  console_.PutChar(0xB0);
  const std::string out = NewOutput();
  size_t at = out.find("\x1b[3;5H");
  size_t colours = out.find("\x1b[0;93;44m");
  size_t glyph = out.find("\xE2\x96\x91");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_NE(colours, std::string::npos) << out;
  ASSERT_NE(glyph, std::string::npos) << out;
  EXPECT_LT(at, glyph);
  EXPECT_LT(colours, glyph);
  EXPECT_EQ(console_.Screen().At(5, 3), (Cell{0xB0, kYellow, kBlue}));
}

// ------------------------------------------------------ real terminal

// What the terminal sent toward its screen, until it falls quiet.
std::string DrainMaster(int master) {
  std::string out;
  char buf[4096];
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void ExpectSameTermios(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(0, std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc));
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  void Type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
  // Keys take a moment to cross the pty; wait for them without spinning.
  bool AwaitKey(Console& con) {
    for (int i = 0; i < 40; ++i) {
      if (con.KeyWaiting()) return true;
      pollfd p{slave_, POLLIN, 0};
      poll(&p, 1, 50);
    }
    return false;
  }
  int master_ = -1, slave_ = -1;
  termios before_{};
};

TEST_F(PtyTest, RawModeIsSetAndRestoredExactly) {
  {
    TerminalConsole con(slave_, slave_);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(con.KeyFd(), slave_);

    con.GotoXY(10, 4);
    con.PutChar('x');
    con.Restore();
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    ExpectSameTermios(after, before_);
    const std::string out = DrainMaster(master_);
    for (const char* seq : {"\x1b[4;10H", "\x1b[r", "\x1b[0m", "\x1b[?25h", "\x1b[25;1H"})
      EXPECT_NE(out.find(seq), std::string::npos) << "missing " << (seq + 1) << " in output";
    EXPECT_LT(out.find("x"), out.find("\x1b[r"));  // pending drawing goes out first

    con.Restore();  // a second time changes nothing and sends nothing
    EXPECT_EQ(DrainMaster(master_), "");
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  ExpectSameTermios(after, before_);
  EXPECT_EQ(DrainMaster(master_), "");
}

TEST_F(PtyTest, KeysFromTheKeyboard) {
  TerminalConsole con(slave_, slave_);
  Type("\x1b[Aa\x7f\r\n\x1b[15~\x03");  // CR LF is one Enter, as on the caller's line
  std::vector<uint8_t> got;
  while (got.size() < 6 && AwaitKey(con)) got.push_back(con.ReadKey());
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 'a', 8, 13, 0, 3}));  // Ctrl-C is a key, not a signal

  Type("\x1b");  // nothing follows: the Escape key itself
  ASSERT_TRUE(AwaitKey(con));
  EXPECT_EQ(con.ReadKey(), 27);
  EXPECT_FALSE(con.KeyWaiting());
}

TEST_F(PtyTest, HungUpTerminalNeitherBlocksNorKeepsWaking) {
  TerminalConsole con(slave_, slave_);
  close(master_);
  master_ = -1;
  con.ClearScreen();
  for (int i = 0; i < 5000; ++i) con.PutChar('z');
  con.Flush();  // the write fails with EIO: dropped, not retried forever
  EXPECT_FALSE(con.KeyWaiting());
  EXPECT_EQ(con.KeyFd(), -1);
}

TEST_F(PtyTest, ExitWithoutDestructorStillRestoresTheTerminal) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static TerminalConsole* leftOpen = nullptr;  // kept reachable; never destroyed
    leftOpen = new TerminalConsole(slave_, slave_);
    leftOpen->PutChar('x');
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  ExpectSameTermios(after, before_);
  EXPECT_NE(DrainMaster(master_).find("\x1b[r"), std::string::npos);
}

// ------------------------------------------- console on a sized terminal

using testing::ExpectLeftBelow;
using testing::Fits;
using testing::LeftMargin;
using testing::PtyTerminal;
using testing::TermScreen;
using testing::TopMargin;

// Empty when the terminal shows the model's 25 rows centred, the margins
// blank in the terminal's own colours, and the cursor where the model's is.
std::string Mismatch(const TermScreen& t, const ScreenModel& m) {
  int ox = LeftMargin(t), oy = TopMargin(t);
  std::string out;
  int wrong = 0;
  for (int r = 1; r <= t.Rows(); ++r) {
    for (int c = 1; c <= t.Cols(); ++c) {
      int mc = c - ox, mr = r - oy;
      bool same;
      std::string want;
      if (mc >= 1 && mc <= 80 && mr >= 1 && mr <= 25) {
        const Cell& cell = m.At(mc, mr);
        char32_t glyph = Cp437CodePoint(cell.ch);
        same = t.Char(c, r) == glyph && t.Bg(c, r) == cell.bg &&
               (glyph == ' ' || glyph == 0xA0 || t.Fg(c, r) == cell.fg);
        want = "byte " + std::to_string(cell.ch) + " fg " + std::to_string(cell.fg) + " bg " + std::to_string(cell.bg);
      } else {
        same = t.Char(c, r) == ' ' && t.Bg(c, r) == -1;
        want = "margin";
      }
      if (!same && ++wrong <= 5) {
        out += "cell " + std::to_string(c) + "," + std::to_string(r) + ": want " + want + ", terminal U+" +
               std::to_string(uint32_t(t.Char(c, r))) + " fg " + std::to_string(t.Fg(c, r)) + " bg " +
               std::to_string(t.Bg(c, r)) + "\n";
      }
    }
  }
  if (t.CursorCol() != m.CursorCol() + ox || t.CursorRow() != m.CursorRow() + oy) {
    out += "cursor at " + std::to_string(t.CursorCol()) + "," + std::to_string(t.CursorRow()) + ", model's at " +
           std::to_string(m.CursorCol()) + "," + std::to_string(m.CursorRow()) + "\n";
  }
  return out;
}

::testing::AssertionResult ShowsModel(PtyTerminal& term, const ScreenModel& m) {
  ::testing::AssertionResult r =
      term.WaitFor([&](const TermScreen& t) { return Mismatch(t, m).empty(); }, 5000);
  if (!r) r << Mismatch(term.screen(), m);
  return r;
}

void Write(Console& con, const std::string& s) {
  for (char c : s) con.PutChar(static_cast<uint8_t>(c));
}

// As the door draws its frame: a title bar, a name bar, the window between.
void DrawFrame(Console& con, const std::string& name) {
  con.SetColours(kLightGrey, kBlack);
  con.ClearScreen();
  con.FillRow(1, kBlue);
  con.GotoXY(31, 1);
  con.SetColours(kLightCyan, kBlack);
  Write(con, "]     Gravlok     [");
  con.FillRow(25, kBlue);
  con.GotoXY(1, 25);
  con.SetColours(kLightCyan, kBlue);
  Write(con, name);
  con.SetWindow(2, 24);
  con.SetColours(kLightGrey, kBlack);
}

// The text as lines; a pty's output processing may add a CR to each LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\r') {
      lines.back() += c;
    }
  }
  return lines;
}

TEST(ConsoleOnSizedTerminal, FitsTheScreenAndLeavesTheLastLineUnderIt) {
  struct Case {
    int cols, rows;
  };
  for (Case c : {Case{60, 20}, Case{80, 25}, Case{132, 50}, Case{81, 26}}) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    PtyTerminal term(c.cols, c.rows);
    termios before{};
    ASSERT_EQ(tcgetattr(term.slave(), &before), 0);
    {
      TerminalConsole con(term.slave(), term.slave());
      DrawFrame(con, "Sysop Caller");
      // More lines than the window holds: it scrolls.
      for (int i = 0; i < 30; ++i) {
        con.SetColours(static_cast<uint8_t>(1 + i % 15), i % 4 == 0 ? kRed : kBlack);
        Write(con, "line " + std::to_string(i));
        con.LineEnd();
      }
      con.SetColours(kYellow, kBlack);
      Write(con, "Command [Help] ");
      con.Flush();
      if (Fits(term.screen())) {
        EXPECT_TRUE(ShowsModel(term, con.Screen()));
      } else {
        ASSERT_TRUE(term.WaitFor([](const TermScreen& t) { return t.RowText(t.CursorRow()) == "Command [Help]"; }, 5000));
        // One line for the notice, then the text as lines, nothing placed.
        EXPECT_EQ(term.Raw().find('\x1b'), std::string::npos) << "no cursor addressing, no colours";
        std::vector<std::string> want = {TerminalConsole::TooSmallNotice(c.cols, c.rows), "]     Gravlok     [",
                                         "Sysop Caller"};
        for (int i = 0; i < 30; ++i) want.push_back("line " + std::to_string(i));
        want.push_back("Command [Help] ");
        EXPECT_EQ(Lines(term.Raw()), want);
        for (int r = 1; r <= c.rows; ++r)
          for (int col = 1; col <= c.cols; ++col) ASSERT_EQ(term.screen().Bg(col, r), -1) << col << "," << r;
      }
      con.Release("Runtime error 5");
      EXPECT_EQ(con.Screen().RowText(23), "Command [Help] Runtime error 5") << "the model keeps the line";
    }
    termios after{};
    ASSERT_EQ(tcgetattr(term.slave(), &after), 0);
    ExpectSameTermios(after, before);
    ASSERT_TRUE(term.ReadToEnd(5000));
    if (Fits(term.screen())) {
      EXPECT_EQ(term.screen().Bg(LeftMargin(term.screen()) + 1, term.screen().CursorRow() - 2), kBlue);
      ExpectLeftBelow(term.screen(), {"Runtime error 5", "Sysop Caller"});
    } else {
      ExpectLeftBelow(term.screen(), {"Runtime error 5", "Command [Help]"});
    }
  }
}

// The console's resize path as the door runs it: SIGWINCH, the wait wakes,
// the whole screen is drawn again from the model for the new size.
TEST(ConsoleOnSizedTerminal, ResizeRedrawsTheWholeScreenAtTheNextWakeUp) {
  PtyTerminal term(100, 30);
  PollEventWait events;
  TerminalConsole con(term.slave(), term.slave());
  std::mt19937 rng(777);
  con.ClearScreen();
  struct Size {
    int cols, rows;
  };
  size_t plainFrom = std::string::npos;  // where the plain text began in the output
  for (Size size : {Size{132, 50}, Size{80, 25}, Size{60, 20}, Size{91, 27}, Size{80, 25}}) {
    for (int step = 0; step < 300; ++step) RandomDrawingStep(con, rng);
    con.Flush();
    if (Fits(term.screen())) {
      ASSERT_TRUE(ShowsModel(term, con.Screen()));
    } else {
      Write(con, "!end of plain!");
      con.Flush();
      ASSERT_TRUE(term.WaitFor(
          [&](const TermScreen&) { return term.Raw().find("!end of plain!", plainFrom) != std::string::npos; }, 5000));
      EXPECT_EQ(term.Raw().find('\x1b', plainFrom), std::string::npos) << "plain text only";
    }
    SCOPED_TRACE("to " + std::to_string(size.cols) + "x" + std::to_string(size.rows));
    term.Resize(size.cols, size.rows);
    auto start = std::chrono::steady_clock::now();
    raise(SIGWINCH);
    events.WaitForEvent(con, nullptr, 10000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the resize woke the wait";
    if (Fits(term.screen())) {
      ASSERT_TRUE(ShowsModel(term, con.Screen()));
    } else {
      const std::string notice = TerminalConsole::TooSmallNotice(size.cols, size.rows);
      ASSERT_TRUE(term.WaitFor([&](const TermScreen& t) { return t.RowText(1) == notice; }, 5000));
      plainFrom = term.Raw().find(notice) + notice.size();
    }
  }
  EXPECT_FALSE(events.StopRequested());
}

// An exception that unwinds past the console, and one that nobody catches
// (the program ends without unwinding), both give the terminal back. The
// child is forked with no other thread running, so it inherits no lock
// held elsewhere; what it draws fits in the pty's buffer.
TEST(ConsoleOnSizedTerminal, ExceptionsLeaveTheTerminalClean) {
  for (bool caught : {true, false}) {
    SCOPED_TRACE(caught ? "caught" : "uncaught");
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0) << std::strerror(errno);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);  // the terminate handler's report
      auto draw = [&] {
        TerminalConsole con(slave, slave);
        DrawFrame(con, "Sysop Caller");
        Write(con, "Command [Help] ");
        con.Flush();
        throw std::runtime_error("out of the visit");
      };
      // On a thread of its own no frame catches it (gtest catches on this
      // one): the program ends at once and nothing is unwound.
      if (!caught) std::thread(draw).join();
      try {
        draw();
      } catch (const std::runtime_error&) {
      }
      _exit(3);  // no atexit handlers: the unwinding alone restored it
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (caught) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    ExpectSameTermios(after, before);
    // With no slave left open the master reads what is buffered, then EIO.
    close(slave);
    TermScreen screen(100, 30);
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    ssize_t n;
    while (poll(&p, 1, 5000) > 0 && (n = read(master, buf, sizeof buf)) > 0)
      screen.Feed(std::string_view(buf, static_cast<size_t>(n)));
    close(master);
    ExpectLeftBelow(screen, {"Sysop Caller"});
  }
}

}  // namespace
}  // namespace gravlok
