#include "platform/screen_model.h"

#include <algorithm>
#include <cstring>
#include "platform/line_copy.h"

namespace gravlok {

namespace {

// The bytes PutChar gives a meaning of their own: BEL, BS, LF, CR.
bool IsControl(uint8_t c) { return c < 14 && ((1u << c) & ((1u << 7) | (1u << 8) | (1u << 10) | (1u << 13))) != 0; }

// How many of the first n bytes hold no control, sixteen or eight at a time
// where no byte of them is below 14 (the controls all are).
size_t ShownRun(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    int low = _mm_movemask_epi8(_mm_cmpeq_epi8(ZeroWhereLow(v), _mm_setzero_si128()));
    if (low != 0) {
      i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(low)));
      break;
    }
  }
#endif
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

ScreenModel::ScreenModel(const ScreenModel& other) { *this = other; }

ScreenModel& ScreenModel::operator=(const ScreenModel& other) {
  if (this == &other) return *this;
  other.Settle();
  heldSize_ = 0;
  rows_ = other.rows_;
  blank_ = other.blank_;
  rowAt_ = other.rowAt_;
  col_ = other.col_;
  row_ = other.row_;
  top_ = other.top_;
  bottom_ = other.bottom_;
  fg_ = other.fg_;
  bg_ = other.bg_;
  scrolls_ = other.scrolls_;
  return *this;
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
  Settle();
  for (Row& row : rows_) Blank(row);
  top_ = 1;
  bottom_ = kRows;
  col_ = 1;
  row_ = 1;
}

void ScreenModel::FillRow(int row, uint8_t bg) {
  if (row < 1 || row > kRows) return;
  Settle();
  Row& r = RowAt(row);
  r.ch.fill(' ');
  r.bg.fill(bg);
}

void ScreenModel::SetColours(uint8_t fg, uint8_t bg) {
  // Held text is drawn in the colours it was written in.
  Settle();
  fg_ = fg & 15;
  bg_ = bg & 15;
}

void ScreenModel::GotoXY(int col, int row) {
  Settle();
  col_ = std::clamp(col, 1, kColumns);
  row_ = std::clamp(row, 1, kRows);
}

void ScreenModel::SetWindow(int top, int bottom) {
  Settle();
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
  Settle();
  char ch = static_cast<char>(c);
  Lay(&ch, 1);
}

void ScreenModel::Lay(const char* p, size_t left) {
  while (left > 0) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (IsControl(c)) {
      if (c == 8) {
        if (col_ > 1) --col_;
      } else if (c == 10) {
        NextRow();
      } else if (c == 13) {
        col_ = 1;
      }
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

char* ScreenModel::HoldRoom(size_t n) {
  if (n > kHeldLimit - heldSize_ && !DropHidden(n)) Settle();
  if (!held_) held_ = std::make_unique_for_overwrite<char[]>(kHeldLimit);
  if (heldSize_ == 0) {
    heldCol_ = static_cast<size_t>(col_ - 1);
    heldRows_ = 0;
    heldLineEnds_ = 0;
    heldDropped_ = false;
  }
  return held_.get() + heldSize_;
}

bool ScreenModel::HoldPlain(std::string_view text, size_t room) {
  // Text with a control goes in at once: what is held is plain text and
  // line ends, whose cursor moves are counted as they come.
  if (room > kHeldLimit || CopyLineLookingForLow(HoldRoom(room), text.data(), text.size())) {
    Settle();
    Lay(text.data(), text.size());
    return false;
  }
  heldSize_ += text.size();
  heldCol_ += text.size();
  if (heldCol_ >= kColumns) {
    heldRows_ += heldCol_ / kColumns;
    heldCol_ %= kColumns;
  }
  return true;
}

void ScreenModel::PutText(std::string_view text) { HoldPlain(text, text.size()); }

void ScreenModel::LineEndSlowly() { HoldLineEnd(HoldRoom(2)); }

void ScreenModel::PutLineSlowly(std::string_view text) {
  // Room for the line end too, so it needs no look at the room of its own.
  if (HoldPlain(text, text.size() + 2)) {
    HoldLineEnd(held_.get() + heldSize_);
  } else {
    LineEnd();
  }
}

// Rows only move down while held text is laid in, and a scroll blanks the
// row it brings in. So once, from a line end on, there are enough line ends
// to scroll the whole window out even from its top row, nothing drawn
// before that point is left to see: the rest is drawn from there, in
// column 1 of any row of the window, and the cursor and the scroll count
// are those counted as the text came. A cursor outside the window is not
// moved by scrolls, and its row would stay.
bool ScreenModel::CanHide() const { return row_ >= top_ && row_ <= bottom_; }

size_t ScreenModel::HiddenPrefix(const char* p, size_t n) const {
  if (!CanHide() || n < kLineEndsShown * 8) return 0;
  size_t after = 0;  // line ends after the one being looked at
  size_t end = n;
  while (end > 0) {
    const void* found = memrchr(p, '\n', end);
    if (found == nullptr) return 0;
    size_t at = static_cast<size_t>(static_cast<const char*>(found) - p);
    if (after >= kLineEndsShown) return at + 1;
    ++after;
    end = at;
  }
  return 0;
}

// A full buffer lets go of the held text that will not be seen, keeping
// room for n more: the cursor and the scrolls are counted already.
bool ScreenModel::DropHidden(size_t n) {
  if (!CanHide() || heldLineEnds_ <= kLineEndsShown) return false;
  size_t cut = static_cast<size_t>(lineEndAt_[(heldLineEnds_ - kLineEndsShown - 1) % kLineEndsKept] - heldFrom_);
  if (heldSize_ - cut + n > kHeldLimit) return false;
  std::memmove(held_.get(), held_.get() + cut, heldSize_ - cut);
  heldSize_ -= cut;
  heldFrom_ += cut;
  heldDropped_ = true;
  return true;
}

void ScreenModel::LayHeld() {
  // Marked laid first: the model is consistent again before any drawing.
  const char* text = held_.get();
  size_t n = heldSize_;
  heldFrom_ += heldSize_;
  heldSize_ = 0;
  size_t hidden = heldDropped_ ? 0 : HiddenPrefix(text, n);
  if (hidden == 0 && !heldDropped_) {
    Lay(text, n);
    return;
  }
  const int row = row_;
  const uint64_t scrolls = scrolls_;
  col_ = 1;
  Lay(text + hidden, n - hidden);
  const size_t down = static_cast<size_t>(bottom_ - row);
  row_ = heldRows_ >= down ? bottom_ : row + static_cast<int>(heldRows_);
  scrolls_ = scrolls + (heldRows_ > down ? heldRows_ - down : 0);
  col_ = static_cast<int>(heldCol_) + 1;
}

std::string ScreenModel::RowText(int row) const {
  Settle();
  const Row& r = rows_[rowAt_[row - 1]];
  std::string s(r.ch.begin(), r.ch.end());
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace gravlok
