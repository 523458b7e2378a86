// The local screen as 80 x 25 cells of character and colours, with the game
// window whose rows scroll on their own. Every console keeps one, so tests
// can read what the sysop would see.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gravlok {

enum Colour : uint8_t {
  kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5, kBrown = 6,
  kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9, kLightGreen = 10, kLightCyan = 11,
  kLightRed = 12, kLightMagenta = 13, kYellow = 14, kWhite = 15,
};

struct Cell {
  uint8_t ch = ' ';
  uint8_t fg = kLightGrey;
  uint8_t bg = kBlack;
  bool operator==(const Cell&) const = default;
};

class ScreenModel {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  ScreenModel();

  // Blanks the whole screen in the current colours; the window becomes the
  // whole screen and the cursor goes to its top left.
  void ClearScreen();
  // Paints a whole row with a background colour, leaving the cursor alone.
  void FillRow(int row, uint8_t bg);
  void SetColours(uint8_t fg, uint8_t bg);
  // Absolute position, 1-based.
  void GotoXY(int col, int row);
  // Confines output and scrolling to rows top..bottom; cursor to its top left.
  void SetWindow(int top, int bottom);
  // Writes one character at the cursor. BS moves back, CR to column 1, LF one
  // row down, BEL does nothing; other bytes are shown as they are.
  void PutChar(uint8_t c);
  // PutChar for each character, a row's run of shown characters at a time.
  void PutText(std::string_view text);
  // CR and LF: the console's own line end.
  void LineEnd();

  Cell At(int col, int row) const {
    const Row& r = rows_[rowAt_[row - 1]];
    return Cell{r.ch[col - 1], r.fg[col - 1], r.bg[col - 1]};
  }
  // Characters of one row, trailing blanks removed.
  std::string RowText(int row) const;
  int CursorCol() const { return col_; }
  int CursorRow() const { return row_; }
  int WindowTop() const { return top_; }
  int WindowBottom() const { return bottom_; }
  uint8_t Foreground() const { return fg_; }
  uint8_t Background() const { return bg_; }
  // Counts scrolls of the window, so a renderer can follow them.
  uint64_t ScrollCount() const { return scrolls_; }

 private:
  // One row of cells, kept as characters and colours apart, so a run of
  // text is one copy and two fills.
  struct Row {
    std::array<uint8_t, kColumns> ch, fg, bg;
  };
  void NextRow();
  Row& RowAt(int row) { return rows_[rowAt_[row - 1]]; }
  void Blank(Row& row);
  std::array<Row, kRows> rows_;
  Row blank_{};
  // Where each screen row is kept in rows_: a scroll turns the window's
  // rows round instead of copying them.
  std::array<uint8_t, kRows> rowAt_;
  int col_ = 1, row_ = 1, top_ = 1, bottom_ = kRows;
  uint8_t fg_ = kLightGrey, bg_ = kBlack;
  uint64_t scrolls_ = 0;
};

}  // namespace gravlok
