#include "support/pty_terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vterm.h>

#include "platform/cp437.h"

namespace gravlok::testing {

namespace {

// ANSI colour numbers run red-green-blue, PC ones blue-green-red.
constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int PcColour(const VTermColor& c, bool background) {
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c)) return -1;
  if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return 100;  // no PC colour
  return kPcOfAnsi[c.indexed.idx & 7] + (c.indexed.idx & 8);
}

using SteadyClock = std::chrono::steady_clock;

int MsLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// ---------------------------------------------------------------- screen

namespace {

int CountPushedLine(int, const VTermScreenCell*, void* user) {
  ++*static_cast<int*>(user);
  return 1;
}

const VTermScreenCallbacks kScreenCallbacks = [] {
  VTermScreenCallbacks c{};
  c.sb_pushline = CountPushedLine;
  return c;
}();

}  // namespace

TermScreen::TermScreen(int cols, int rows) : cols_(cols), rows_(rows), vt_(vterm_new(rows, cols)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  vterm_screen_reset(screen_, 1);
}

void TermScreen::CountScrolling() { vterm_screen_set_callbacks(screen_, &kScreenCallbacks, &scrolledOff_); }

void TermScreen::BoldIsBright() { vterm_state_set_bold_highbright(state_, 1); }

TermScreen::~TermScreen() { vterm_free(vt_); }

void TermScreen::Feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void TermScreen::Resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  vterm_set_size(vt_, rows, cols);
}

namespace {

VTermScreenCell CellAt(VTermScreen* screen, int col, int row) {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &cell);
  return cell;
}

}  // namespace

char32_t TermScreen::Char(int col, int row) const {
  char32_t c = CellAt(screen_, col, row).chars[0];
  return c == 0 ? U' ' : c;
}

int TermScreen::Fg(int col, int row) const { return PcColour(CellAt(screen_, col, row).fg, false); }
int TermScreen::Bg(int col, int row) const { return PcColour(CellAt(screen_, col, row).bg, true); }

std::string TermScreen::RowText(int row, int col, int n) const {
  std::string s;
  for (int c = col; c < col + n && c <= cols_; ++c) AppendUtf8(s, Char(c, row));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

int TermScreen::CursorCol() const {
  VTermPos p{};
  vterm_state_get_cursorpos(state_, &p);
  return p.col + 1;
}

int TermScreen::CursorRow() const {
  VTermPos p{};
  vterm_state_get_cursorpos(state_, &p);
  return p.row + 1;
}

bool TermScreen::PenIsPlain() const {
  VTermValue v{};
  for (VTermAttr a : {VTERM_ATTR_BOLD, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE, VTERM_ATTR_STRIKE}) {
    vterm_state_get_penattr(state_, a, &v);
    if (v.boolean) return false;
  }
  vterm_state_get_penattr(state_, VTERM_ATTR_UNDERLINE, &v);
  if (v.number != 0) return false;
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &v);
  return VTERM_COLOR_IS_DEFAULT_BG(&v.color);
}

std::string TermScreen::Dump() const {
  std::string s;
  for (int r = 1; r <= rows_; ++r) s += std::to_string(r) + "|" + RowText(r) + "\n";
  s += "cursor at column " + std::to_string(CursorCol()) + ", row " + std::to_string(CursorRow()) + "\n";
  return s;
}

// ------------------------------------------------------------------ pty

PtyTerminal::PtyTerminal(int cols, int rows) : screen_(cols, rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  reader_ = std::thread([this] { ReadMaster(); });
}

PtyTerminal::~PtyTerminal() {
  char b = 1;
  ssize_t ignored = write(stop_[1], &b, 1);
  (void)ignored;
  reader_.join();
  close(stop_[0]);
  close(stop_[1]);
  close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtyTerminal::ReadMaster() {
  char buf[8192];
  for (;;) {
    pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) return;
    ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      // With no slave left open, the master reads what is buffered, then EIO.
      closed_ = true;
      arrived_.notify_all();
      return;
    }
    pending_.append(buf, static_cast<size_t>(n));
    arrived_.notify_all();
  }
}

bool PtyTerminal::Take(int ms) {
  std::string got;
  bool closed = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !pending_.empty() || closed_; });
    got.swap(pending_);
    closed = closed_;
  }
  raw_ += got;
  screen_.Feed(got);
  return !closed || !got.empty();
}

void PtyTerminal::Resize(int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  Take(0);
  screen_.Resize(cols, rows);
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0) << std::strerror(errno);
}

void PtyTerminal::Type(std::string_view keys) {
  ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

::testing::AssertionResult PtyTerminal::WaitFor(const std::function<bool(const TermScreen&)>& done, int ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    bool more = Take(0);
    if (done(screen_)) return ::testing::AssertionSuccess();
    int left = MsLeft(deadline);
    if (left == 0 || !more) break;
    Take(left);
    if (done(screen_)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not there within " << ms << " ms; the terminal shows:\n" << screen_.Dump();
}

::testing::AssertionResult PtyTerminal::ReadToEnd(int ms) {
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (Take(MsLeft(deadline))) {
    if (MsLeft(deadline) == 0) {
      return ::testing::AssertionFailure() << "the terminal was still held open after " << ms << " ms";
    }
  }
  return ::testing::AssertionSuccess();
}

// ------------------------------------------------------------- checks

void ExpectLeftBelow(TermScreen& t, const std::vector<std::string>& above) {
  EXPECT_TRUE(t.PenIsPlain()) << "colours and attributes reset";
  EXPECT_EQ(t.CursorCol(), 1) << t.Dump();
  for (size_t i = 0; i < above.size(); ++i) {
    int row = t.CursorRow() - 1 - static_cast<int>(i);
    ASSERT_GE(row, 1) << t.Dump();
    std::string text = t.RowText(row);
    text.erase(0, text.find_first_not_of(' '));
    EXPECT_EQ(text, above[i]) << "row " << row << "\n" << t.Dump();
  }
  // A shell printing a screenful: with a scroll region left behind the top
  // row would stay as it is.
  std::string lines;
  for (int i = 0; i <= t.Rows(); ++i) lines += "shell\r\n";
  t.Feed(lines);
  EXPECT_EQ(t.RowText(1), "shell");
}

}  // namespace gravlok::testing
