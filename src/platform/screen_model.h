// The local screen as 80 x 25 cells of character and colours, with the game
// window whose rows scroll on their own. Every console keeps one, so tests
// can read what the sysop would see.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/line_copy.h"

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
  // A copy has all its text laid in.
  ScreenModel(const ScreenModel& other);
  ScreenModel& operator=(const ScreenModel& other);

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
  // The text is held and laid into the cells when the screen is next looked
  // at or changed otherwise: of a long run of lines only those still on the
  // screen then are drawn.
  void PutText(std::string_view text);
  // CR and LF: the console's own line end. Inline where held text has room
  // for it, as most line ends of a long screen find.
  void LineEnd() {
    const size_t size = heldSize_;
    if (size > 0 && size <= kHeldLimit - 2) {
      ++heldRows_;
      HoldLineEndCounted(held_.get() + size, size + 2);
      return;
    }
    LineEndSlowly();
  }
  // PutText, then LineEnd. Inline where the line joins held text that has
  // room for it, as most lines of a long screen do.
  void PutLine(std::string_view text) {
    const size_t n = text.size();
    const size_t size = heldSize_;
    if (size > 0 && n + 2 <= kHeldLimit - size) {
      char* to = held_.get() + size;
      if (!CopyLineLookingForLow(to, text.data(), n)) {
        // Each count read and written once: a count written twice in a
        // row is read back before the first write has landed.
        heldRows_ += (heldCol_ + n) / kColumns + 1;
        HoldLineEndCounted(to + n, size + n + 2);
        return;
      }
    }
    PutLineSlowly(text);
  }

  Cell At(int col, int row) const {
    Settle();
    const Row& r = rows_[rowAt_[row - 1]];
    return Cell{r.ch[col - 1], r.fg[col - 1], r.bg[col - 1]};
  }
  // Characters of one row, trailing blanks removed.
  std::string RowText(int row) const;
  int CursorCol() const {
    Settle();
    return col_;
  }
  int CursorRow() const {
    Settle();
    return row_;
  }
  int WindowTop() const { return top_; }
  int WindowBottom() const { return bottom_; }
  uint8_t Foreground() const { return fg_; }
  uint8_t Background() const { return bg_; }
  // Counts scrolls of the window, so a renderer can follow them.
  uint64_t ScrollCount() const {
    Settle();
    return scrolls_;
  }

 private:
  // One row of cells, kept as characters and colours apart, so a run of
  // text is one copy and two fills.
  struct Row {
    std::array<uint8_t, kColumns> ch, fg, bg;
  };
  // Held text kept at most: past it, the oldest that will not be seen is
  // let go, or all is laid in.
  static constexpr size_t kHeldLimit = 16 * 1024;
  // Line ends that can scroll the whole window out from any of its rows.
  static constexpr size_t kLineEndsShown = 2 * kRows;
  // Where the last line ends of the held text are remembered.
  static constexpr size_t kLineEndsKept = 64;
  // Held text only ever sits in a model that was changed, never in a const
  // one (copies are settled), so laying it in from a const look is sound.
  void Settle() const {
    if (heldSize_ > 0) const_cast<ScreenModel*>(this)->LayHeld();
  }
  void LayHeld();
  // How much of the held text can only move the cursor and scroll: lines
  // that will have scrolled out of the window by the end.
  size_t HiddenPrefix(const char* p, size_t n) const;
  // Whether lines held from the cursor's row can scroll out of sight.
  bool CanHide() const;
  bool DropHidden(size_t n);
  // PutChar's work over a run of text.
  void Lay(const char* p, size_t n);
  // Where n more bytes of held text go, once room was made.
  char* HoldRoom(size_t n);
  // Holds text that has no control, with room for room bytes in all, or
  // lays it in at once and says so (false).
  bool HoldPlain(std::string_view text, size_t room);
  // A held CR LF at to, the end of the held text.
  void HoldLineEnd(char* to) {
    ++heldRows_;
    HoldLineEndCounted(to, heldSize_ + 2);
  }
  // The rest of it, its row counted: the held text is size bytes after it.
  void HoldLineEndCounted(char* to, size_t size) {
    to[0] = '\r';
    to[1] = '\n';
    heldSize_ = size;
    heldCol_ = 0;
    const size_t ends = heldLineEnds_;
    lineEndAt_[ends % kLineEndsKept] = heldFrom_ + size;
    heldLineEnds_ = ends + 1;
  }
  void PutLineSlowly(std::string_view text);
  void LineEndSlowly();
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
  // PutText's and LineEnd's bytes, not yet in the cells: the first
  // heldSize_ of held_, which has room for kHeldLimit once text came.
  // heldFrom_ counts the bytes let go or laid in before them.
  std::unique_ptr<char[]> held_;
  size_t heldSize_ = 0;
  uint64_t heldFrom_ = 0;
  // Where the held text leaves the cursor's column (0-based), and how many
  // rows down it moves it, scrolls included.
  size_t heldCol_ = 0;
  size_t heldRows_ = 0;
  // The held line ends, and where the last of them end (counted as
  // heldFrom_ is).
  size_t heldLineEnds_ = 0;
  std::array<uint64_t, kLineEndsKept> lineEndAt_{};
  // Some held text was let go: the rest begins in column 1.
  bool heldDropped_ = false;
};

}  // namespace gravlok
