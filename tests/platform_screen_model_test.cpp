#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/line_copy.h"
#include "platform/screen_model.h"

namespace gravlok {
namespace {

void Write(ScreenModel& m, const std::string& s) {
  for (char c : s) m.PutChar(static_cast<uint8_t>(c));
}

// The game's frame: status row 1 and bottom row 25, window 2-24 between.
ScreenModel Framed() {
  ScreenModel m;
  m.ClearScreen();
  m.FillRow(1, kBlue);
  m.GotoXY(31, 1);
  m.SetColours(kWhite, kBlack);
  Write(m, "]TOP[");
  m.FillRow(25, kBlue);
  m.GotoXY(1, 25);
  m.SetColours(kLightCyan, kBlue);
  Write(m, "Sysop Name");
  m.SetWindow(2, 24);
  m.SetColours(kLightGrey, kBlack);
  return m;
}

TEST(ScreenModel, WrapsAtColumn80IntoTheNextRow) {
  ScreenModel m = Framed();
  std::string line(80, 'x');
  Write(m, line + "y");
  EXPECT_EQ(m.RowText(2), line);
  EXPECT_EQ(m.RowText(3), "y");
  EXPECT_EQ(m.CursorCol(), 2);
  EXPECT_EQ(m.CursorRow(), 3);

  // Exactly 80 characters leave the cursor at the start of the next row.
  m.LineEnd();
  Write(m, line);
  EXPECT_EQ(m.CursorCol(), 1);
  EXPECT_EQ(m.CursorRow(), 5);
}

TEST(ScreenModel, WindowScrollLeavesStatusAndBottomRowsAlone) {
  ScreenModel m = Framed();
  const std::string top = m.RowText(1), bottom = m.RowText(25);
  const Cell topCell = m.At(31, 1), bottomCell = m.At(1, 25);
  for (int i = 1; i <= 30; ++i) {
    if (i == 30) m.SetColours(kLightGrey, kBlue);
    Write(m, "line " + std::to_string(i));
    m.LineEnd();
  }
  EXPECT_EQ(m.ScrollCount(), 8u);
  EXPECT_EQ(m.RowText(1), top);
  EXPECT_EQ(m.RowText(25), bottom);
  EXPECT_EQ(m.At(31, 1), topCell);
  EXPECT_EQ(m.At(1, 25), bottomCell);
  EXPECT_EQ(m.RowText(2), "line 9");
  EXPECT_EQ(m.RowText(23), "line 30");
  EXPECT_EQ(m.RowText(24), "");
  // The row scrolled in takes the colours in force.
  EXPECT_EQ(m.At(40, 24).bg, kBlue);
  EXPECT_EQ(m.CursorRow(), 24);
}

TEST(ScreenModel, ControlCharacters) {
  ScreenModel m = Framed();
  m.PutChar(8);  // at column 1 the cursor stays
  EXPECT_EQ(m.CursorCol(), 1);
  Write(m, "abc");
  m.PutChar(8);
  m.PutChar('Z');
  m.PutChar(7);  // BEL shows nothing and does not move
  EXPECT_EQ(m.RowText(2), "abZ");
  EXPECT_EQ(m.CursorCol(), 4);
  m.PutChar(13);
  m.PutChar('Q');
  EXPECT_EQ(m.RowText(2), "QbZ");
  m.PutChar(10);  // LF keeps the column
  EXPECT_EQ(m.CursorCol(), 2);
  EXPECT_EQ(m.CursorRow(), 3);
  // Any other byte is a character of its own.
  m.PutChar(9);
  EXPECT_EQ(m.At(2, 3).ch, 9);
}

TEST(ScreenModel, ColoursBelongToEachCell) {
  ScreenModel m = Framed();
  m.SetColours(kYellow, kBlue);
  m.PutChar('A');
  m.SetColours(kWhite, kRed);
  m.PutChar('B');
  EXPECT_EQ(m.At(1, 2), (Cell{'A', kYellow, kBlue}));
  EXPECT_EQ(m.At(2, 2), (Cell{'B', kWhite, kRed}));
  EXPECT_EQ(m.At(3, 2), (Cell{' ', kLightGrey, kBlack}));

  // FillRow paints the background only and leaves the cursor where it was.
  m.FillRow(5, kGreen);
  EXPECT_EQ(m.At(80, 5).bg, kGreen);
  EXPECT_EQ(m.At(80, 5).ch, ' ');
  EXPECT_EQ(m.CursorCol(), 3);
  EXPECT_EQ(m.CursorRow(), 2);
}

// Lines of every length up to two and a half rows, some with a backspace,
// a bell or a carriage return inside, most ended by CR LF.
std::string LongScreen() {
  std::string s;
  for (int i = 0; s.size() < 200 * 1024; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i * 7 % 200), '.');
    if (i % 11 == 0) line += "\bX";
    if (i % 13 == 0) line += "\a";
    if (i % 17 == 0) line += "\rover";
    s += line;
    s += i % 19 == 0 ? "\n" : "\r\n";
  }
  return s + "last words";
}

// Lines with no control but the line ends, up to a given length.
std::string PlainScreen(int longest = 200) {
  std::string s;
  for (int i = 0; s.size() < 200 * 1024; ++i) {
    s += "line " + std::to_string(i) + std::string(static_cast<size_t>(i * 7 % longest), '.') + "\r\n";
  }
  return s + "last words" + std::string(170, 'z');
}

// A text written at once lands as it does one character at a time: every
// cell, the cursor and the scrolls, whatever controls, wraps and window
// scrolls it holds and wherever it starts.
TEST(ScreenModel, TextAtOnceIsTheSameAsCharacterByCharacter) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  struct Case {
    const char* name;
    int col, row;  // where the cursor stands first
    std::string text;
  };
  const Case cases[] = {
      {"short line", 1, 2, "Command [Help] "},
      {"exactly a row", 1, 5, std::string(80, 'r')},
      {"wraps from the middle", 60, 7, std::string(50, 'w') + "end"},
      {"controls inside a row", 3, 9, "ab\bc\rd\ae\nf\r\ng"},
      {"bytes that are no controls", 1, 11, "\x01\x06\x09\x0b\x0c\x0e\x1b[0m\x7f\xff"},
      {"every byte value", 41, 12, everyByte},
      {"scrolls the window many times", 1, 24, [] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 90), '.') + "\r\n";
         return s;
       }()},
      {"backspace at column 1", 1, 20, "\b\bx"},
      // Long screens, more than is held before it is drawn: all but their
      // last rows scroll past. From inside the window, from the row below
      // it and from the row above it.
      {"a long screen", 30, 12, LongScreen()},
      {"a long screen below the window", 5, 25, LongScreen()},
      {"a long screen above the window", 1, 1, LongScreen()},
      {"a long plain screen", 30, 12, PlainScreen()},
      {"a long plain screen from the window's last row", 80, 24, PlainScreen()},
      {"a long plain screen below the window", 5, 25, PlainScreen()},
      {"a long plain screen above the window", 1, 1, PlainScreen()},
  };
  auto same = [](const Case& c) {
    ScreenModel one = Framed(), all = Framed(), lines = Framed();
    for (ScreenModel* m : {&one, &all, &lines}) {
      m->GotoXY(c.col, c.row);
      m->SetColours(kYellow, kRed);
    }
    Write(one, c.text);
    all.PutText(c.text);
    // And as the terminal routines write it: lines with their line ends.
    for (size_t at = 0; at < c.text.size();) {
      size_t end = c.text.find("\r\n", at);
      if (end == std::string::npos) {
        lines.PutText(std::string_view(c.text).substr(at));
        break;
      }
      lines.PutLine(std::string_view(c.text).substr(at, end - at));
      at = end + 2;
    }
    for (const ScreenModel* m : {&all, &lines}) {
      const char* way = m == &all ? " (at once)" : " (by lines)";
      for (int row = 1; row <= ScreenModel::kRows; ++row) {
        for (int col = 1; col <= ScreenModel::kColumns; ++col) {
          ASSERT_EQ(m->At(col, row), one.At(col, row)) << c.name << way << ": column " << col << ", row " << row;
        }
      }
      EXPECT_EQ(m->CursorCol(), one.CursorCol()) << c.name << way;
      EXPECT_EQ(m->CursorRow(), one.CursorRow()) << c.name << way;
      EXPECT_EQ(m->ScrollCount(), one.ScrollCount()) << c.name << way;
    }
  };
  for (const Case& c : cases) same(c);
  // A long screen of lines that fit their rows ends anywhere after the
  // oldest lines were let go.
  const std::string plain = PlainScreen(60);
  for (size_t n = 16 * 1024; n < 34 * 1024; n += 97) {
    same(Case{"a long plain screen cut short", 30, 12, plain.substr(0, n)});
  }
}

// The copy a line goes through on its way to the screen and the caller's
// line: every length, short and long, copied exactly and no byte beyond,
// and a control anywhere in it found, while the bytes just above the
// controls and the high CP437 ones pass for text.
TEST(LineCopy, CopiesExactlyAndFindsAControlAnywhere) {
  for (size_t n = 0; n <= 70; ++n) {
    std::string from(n, 'a');
    for (size_t i = 0; i < n; ++i) from[i] = static_cast<char>(0x80 + (i * 37) % 128);
    for (int value : {-1, 0, 13, 14, 0x1b, 0xFF}) {
      for (size_t at = 0; at < std::max<size_t>(n, 1); ++at) {
        std::string line = from;
        if (value >= 0 && n > 0) line[at] = static_cast<char>(value);
        std::string to(n + 4, '#'), copied(n + 4, '#');
        const bool low = CopyLineLookingForLow(to.data(), line.data(), n);
        CopyLine(copied.data(), line.data(), n);
        ASSERT_EQ(to, line + "####") << n << " " << at;
        ASSERT_EQ(copied, line + "####") << n << " " << at;
        ASSERT_EQ(low, value >= 0 && value < 14 && n > 0) << "length " << n << ", byte " << value << " at " << at;
        if (value < 0) break;
      }
    }
  }
}

}  // namespace
}  // namespace gravlok
