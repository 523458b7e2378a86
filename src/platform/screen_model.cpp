#include "platform/screen_model.h"

#include <algorithm>
#include <cstring>

namespace gravlok {

namespace {

// The bytes PutChar gives a meaning of their own: BEL, BS, LF, CR.
bool IsControl(uint8_t c) { return c < 14 && ((1u << c) & ((1u << 7) | (1u << 8) | (1u << 10) | (1u << 13))) != 0; }

// How many of the first n bytes hold no control, eight at a time where no
// byte of the eight is below 14 (the controls all are).
size_t ShownRun(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    if ((x - 0x0E0E0E0E0E0E0E0Eull) & ~x & 0x8080808080808080ull) break;
  }
  while (i < n && !IsControl(static_cast<uint8_t>(p[i]))) ++i;
  return i;
}

}  // namespace

ScreenModel::ScreenModel() {
  for (int r = 0; r < kRows; ++r) rowAt_[r] = static_cast<uint8_t>(r);
  ClearScreen();
}

// Every line end at the bottom of the window blanks a row: it is copied
// from a blank row kept in the current colours.
void ScreenModel::Blank(Row& row) {
  if (blank_.fg[0] != fg_ || blank_.bg[0] != bg_ || blank_.ch[0] != ' ') {
    blank_.ch.fill(' ');
    blank_.fg.fill(fg_);
    blank_.bg.fill(bg_);
  }
  row = blank_;
}

void ScreenModel::ClearScreen() {
  for (Row& row : rows_) Blank(row);
  top_ = 1;
  bottom_ = kRows;
  col_ = 1;
  row_ = 1;
}

void ScreenModel::FillRow(int row, uint8_t bg) {
  if (row < 1 || row > kRows) return;
  Row& r = RowAt(row);
  r.ch.fill(' ');
  r.bg.fill(bg);
}

void ScreenModel::SetColours(uint8_t fg, uint8_t bg) {
  fg_ = fg & 15;
  bg_ = bg & 15;
}

void ScreenModel::GotoXY(int col, int row) {
  col_ = std::clamp(col, 1, kColumns);
  row_ = std::clamp(row, 1, kRows);
}

void ScreenModel::SetWindow(int top, int bottom) {
  top = std::clamp(top, 1, kRows);
  bottom = std::clamp(bottom, top, kRows);
  top_ = top;
  bottom_ = bottom;
  col_ = 1;
  row_ = top_;
}

void ScreenModel::NextRow() {
  if (row_ < bottom_) {
    ++row_;
    return;
  }
  uint8_t topRow = rowAt_[top_ - 1];
  std::memmove(&rowAt_[top_ - 1], &rowAt_[top_], static_cast<size_t>(bottom_ - top_));
  rowAt_[bottom_ - 1] = topRow;
  Blank(RowAt(bottom_));
  ++scrolls_;
}

void ScreenModel::PutChar(uint8_t c) {
  switch (c) {
    case 7: return;
    case 8:
      if (col_ > 1) --col_;
      return;
    case 10: NextRow(); return;
    case 13: col_ = 1; return;
    default: break;
  }
  Row& r = RowAt(row_);
  size_t at = static_cast<size_t>(col_ - 1);
  r.ch[at] = c;
  r.fg[at] = fg_;
  r.bg[at] = bg_;
  if (++col_ > kColumns) {
    col_ = 1;
    NextRow();
  }
}

void ScreenModel::PutText(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    if (IsControl(static_cast<uint8_t>(*p))) {
      PutChar(static_cast<uint8_t>(*p));
      ++p;
      --left;
      continue;
    }
    // Up to the end of the cursor's row in one go.
    size_t at = static_cast<size_t>(col_ - 1);
    size_t n = ShownRun(p, std::min(left, static_cast<size_t>(kColumns) - at));
    Row& r = RowAt(row_);
    std::memcpy(r.ch.data() + at, p, n);
    std::memset(r.fg.data() + at, fg_, n);
    std::memset(r.bg.data() + at, bg_, n);
    p += n;
    left -= n;
    col_ += static_cast<int>(n);
    if (col_ > kColumns) {
      col_ = 1;
      NextRow();
    }
  }
}

void ScreenModel::LineEnd() {
  col_ = 1;
  NextRow();
}

std::string ScreenModel::RowText(int row) const {
  const Row& r = rows_[rowAt_[row - 1]];
  std::string s(r.ch.begin(), r.ch.end());
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace gravlok
