#include "platform/screen_model.h"

#include <algorithm>

namespace gravlok {

ScreenModel::ScreenModel() { ClearScreen(); }

void ScreenModel::ClearScreen() {
  for (auto& row : cells_) row.fill(Cell{' ', fg_, bg_});
  top_ = 1;
  bottom_ = kRows;
  col_ = 1;
  row_ = 1;
}

void ScreenModel::FillRow(int row, uint8_t bg) {
  if (row < 1 || row > kRows) return;
  for (auto& cell : cells_[row - 1]) cell = Cell{' ', cell.fg, bg};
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
  for (int r = top_; r < bottom_; ++r) cells_[r - 1] = cells_[r];
  cells_[bottom_ - 1].fill(Cell{' ', fg_, bg_});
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
  cells_[row_ - 1][col_ - 1] = Cell{c, fg_, bg_};
  if (++col_ > kColumns) {
    col_ = 1;
    NextRow();
  }
}

void ScreenModel::LineEnd() {
  col_ = 1;
  NextRow();
}

std::string ScreenModel::RowText(int row) const {
  std::string s;
  for (const Cell& cell : cells_[row - 1]) s.push_back(static_cast<char>(cell.ch));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace gravlok
