#include "platform/terminal_console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace gravlok {

namespace {

// PC colour numbers run blue-green-red, ANSI ones red-green-blue.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kCols = ScreenModel::kColumns;
constexpr int kRows = ScreenModel::kRows;

TerminalConsole* gLive = nullptr;
std::terminate_handler gPreviousTerminate = nullptr;

void AppendNumber(std::string& s, int n) { s += std::to_string(n); }

void AppendCursorTo(std::string& s, int col, int row) {
  s += "\x1b[";
  AppendNumber(s, row);
  s += ';';
  AppendNumber(s, col);
  s += 'H';
}

// An exception nobody caught ends the program without unwinding, so no
// destructor would give the terminal back.
[[noreturn]] void OnTerminate() {
  TerminalConsole::RestoreLive();
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

}  // namespace

// ------------------------------------------------------------ terminal

TerminalConsole::TerminalConsole(int inFd, int outFd, bool ownFds)
    : inFd_(inFd), outFd_(outFd), ownFds_(ownFds) {
  if (inFd_ >= 0 && isatty(inFd_) && tcgetattr(inFd_, &saved_) == 0) {
    termios raw = saved_;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cflag |= CS8;
    // Reads never block: KeyWaiting takes what is there, WaitForEvent polls.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(inFd_, TCSANOW, &raw) == 0) rawSet_ = true;
  }
  static bool registered = false;
  if (!registered) {
    registered = std::atexit(&TerminalConsole::RestoreLive) == 0;
    gPreviousTerminate = std::set_terminate(&OnTerminate);
  }
  gLive = this;
  // Nothing is sent yet: the caller's line may turn out to be this terminal.
  Measure();
}

TerminalConsole::~TerminalConsole() {
  Restore();
  if (gLive == this) gLive = nullptr;
  if (ownFds_) {
    if (inFd_ >= 0) close(inFd_);
    if (outFd_ >= 0 && outFd_ != inFd_) close(outFd_);
  }
}

void TerminalConsole::RestoreLive() {
  if (gLive) gLive->Restore();
}

std::string TerminalConsole::TooSmallNotice(int cols, int rows) {
  return "The console needs 80x25 (this is " + std::to_string(cols) + "x" + std::to_string(rows) +
         "); plain text below";
}

void TerminalConsole::Release(std::string_view lastLine) {
  bool first = !released_;
  Flush();
  released_ = true;
  keyboardGone_ = true;
  Console::Release(lastLine);  // the model only, from here on
  if (!first) return;
  std::string end;
  if (fit_ == Fit::kFramed && drawn_) {
    // Whole-screen scrolling, plain colours, a visible cursor, and a fresh
    // line under the screen's 25 rows: the shell scrolls the screen up from
    // there, in its own colours.
    end = "\x1b[r\x1b[0m\x1b[?25h";
    AppendCursorTo(end, 1, offsetRow_ + kRows);
    end += "\r\n";
  } else if (plainMidLine_) {
    end = "\r\n";
  }
  if (!lastLine.empty()) {
    for (char c : lastLine) {
      if (c == '\n') end += '\r';
      end += c;
    }
    end += "\r\n";
  }
  WriteAll(end.data(), end.size());
  if (rawSet_) tcsetattr(inFd_, TCSADRAIN, &saved_);
  rawSet_ = false;
  cursorKnown_ = false;
  termFg_ = termBg_ = -1;
  termTop_ = termBottom_ = 0;
}

void TerminalConsole::Detach() {
  // First, so the reset sequence stays off the caller's line: only the modes go back.
  detached_ = true;
  Restore();
  keyboardGone_ = true;
}

void TerminalConsole::WriteAll(const char* data, size_t n) {
  if (outFd_ < 0 || detached_) return;
  while (n > 0) {
    ssize_t w = write(outFd_, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{outFd_, POLLOUT, 0};
      if (poll(&p, 1, 1000) > 0 && (p.revents & POLLOUT)) continue;
    }
    return;  // EIO, EPIPE, a stuck terminal: the output is lost, not the visit
  }
}

void TerminalConsole::Flush() {
  if (out_.empty()) return;
  WriteAll(out_.data(), out_.size());
  out_.clear();
}

void TerminalConsole::Measure() {
  winsize ws{};
  termCols_ = termRows_ = 0;
  if (outFd_ >= 0 && ioctl(outFd_, TIOCGWINSZ, &ws) == 0) {
    termCols_ = ws.ws_col;
    termRows_ = ws.ws_row;
  }
  if (termCols_ == 0 || termRows_ == 0) {
    // A terminal that does not tell its size (a serial console) is taken
    // to be the screen's own.
    fit_ = Fit::kFramed;
    offsetCol_ = offsetRow_ = 0;
  } else if (termCols_ < kCols || termRows_ < kRows) {
    fit_ = Fit::kPlain;
    offsetCol_ = offsetRow_ = 0;
  } else {
    // Centred, so the screen stands in the window as a PC screen did on its
    // monitor rather than in a corner beside a wide empty margin.
    fit_ = Fit::kFramed;
    offsetCol_ = (termCols_ - kCols) / 2;
    offsetRow_ = (termRows_ - kRows) / 2;
  }
}

void TerminalConsole::Refit() {
  if (!Drawing()) return;
  Fit was = fit_;
  Measure();
  if (!drawn_) return;  // the first drawing will find the new size
  if (fit_ == Fit::kFramed) {
    Repaint();
  } else if (was == Fit::kFramed) {
    // What the frame left is cut and rewrapped by the terminal: start clean.
    out_ += "\x1b[r\x1b[0m\x1b[2J\x1b[H";
    cursorKnown_ = false;
    termFg_ = termBg_ = -1;
    termTop_ = termBottom_ = 0;
    announced_ = false;
    plainMidLine_ = false;
    Announce();
  }
  // Still too small: the plain text goes on where it is.
}

void TerminalConsole::Repaint() {
  drawn_ = true;
  // The margins are cleared in the terminal's own colours.
  out_ += "\x1b[0m\x1b[r\x1b[2J";
  cursorKnown_ = false;
  termFg_ = termBg_ = -1;
  termTop_ = termBottom_ = 0;
  for (int r = 1; r <= kRows; ++r) PaintRow(r);
  EmitWindow(Screen().WindowTop(), Screen().WindowBottom());
  SyncCursor();
}

void TerminalConsole::PaintRow(int row) {
  for (int c = 1; c <= kCols; ++c) {
    const Cell& cell = Screen().At(c, row);
    PaintCell(c, row, cell.ch, cell.fg, cell.bg);
  }
}

void TerminalConsole::PaintCell(int col, int row, uint8_t ch, uint8_t fg, uint8_t bg) {
  MoveCursor(col, row);
  EmitColours(fg, bg);
  AppendCp437Utf8(out_, ch);
  // After column 80 a terminal either waits to wrap or stands in column 81,
  // and it may draw a non-ASCII glyph in two cells: place the cursor anew.
  if (col < kCols && ch >= 32 && ch < 127) {
    termCol_ = col + 1;
  } else {
    cursorKnown_ = false;
  }
}

void TerminalConsole::MoveCursor(int col, int row) {
  if (cursorKnown_ && row == termRow_) {
    if (col == termCol_) return;
    if (col == termCol_ - 1) {
      out_ += '\b';
      termCol_ = col;
      return;
    }
    if (col == 1 && offsetCol_ == 0) {
      out_ += '\r';
      termCol_ = col;
      return;
    }
  }
  AppendCursorTo(out_, col + offsetCol_, row + offsetRow_);
  cursorKnown_ = true;
  termCol_ = col;
  termRow_ = row;
}

void TerminalConsole::EmitColours(uint8_t fg, uint8_t bg) {
  if (fg == termFg_ && bg == termBg_) return;
  out_ += "\x1b[0;";
  AppendNumber(out_, (fg < 8 ? 30 : 90) + kAnsiOf[fg & 7]);
  out_ += ';';
  AppendNumber(out_, (bg < 8 ? 40 : 100) + kAnsiOf[bg & 7]);
  out_ += 'm';
  termFg_ = fg;
  termBg_ = bg;
}

void TerminalConsole::EmitWindow(int top, int bottom) {
  if (top == termTop_ && bottom == termBottom_) return;
  out_ += "\x1b[";
  AppendNumber(out_, top + offsetRow_);
  out_ += ';';
  AppendNumber(out_, bottom + offsetRow_);
  out_ += 'r';
  termTop_ = top;
  termBottom_ = bottom;
  cursorKnown_ = false;  // DECSTBM homes the cursor on most terminals, not all
}

void TerminalConsole::FollowScrolls(uint64_t before) {
  const ScreenModel& m = Screen();
  uint64_t n = m.ScrollCount() - before;
  if (n > 0) {
    // The model scrolls its window even when the cursor stands outside it;
    // a terminal scrolls only on a LF at the region's bottom row, so go there.
    int top = m.WindowTop(), bottom = m.WindowBottom();
    int rows = static_cast<int>(std::min<uint64_t>(n, static_cast<uint64_t>(bottom - top + 1)));
    EmitWindow(top, bottom);
    // The region spans the terminal's whole width: the new rows come in
    // the terminal's own colours, like the margins, and the screen's part
    // of them is painted from the model.
    out_ += "\x1b[0m";
    termFg_ = termBg_ = -1;
    MoveCursor(1, bottom);
    out_.append(static_cast<size_t>(rows), '\n');
    cursorKnown_ = false;  // with ONLCR the LF went to the terminal's column 1
    for (int r = bottom - rows + 1; r <= bottom; ++r) PaintRow(r);
  }
  SyncCursor();
}

void TerminalConsole::Announce() {
  if (announced_) return;
  announced_ = true;
  drawn_ = true;
  out_ += TooSmallNotice(termCols_, termRows_);
  out_ += "\r\n";
  plainMidLine_ = false;
}

void TerminalConsole::PlainBreak() {
  if (!plainMidLine_) return;
  out_ += "\r\n";
  plainMidLine_ = false;
}

void TerminalConsole::PlainPut(uint8_t c) {
  const ScreenModel& m = Screen();
  uint64_t scrolls = m.ScrollCount();
  int row = m.CursorRow();
  Console::PutChar(c);
  switch (c) {
    case 7: return;
    case 8: Announce(); out_ += '\b'; return;
    case 10: Announce(); out_ += '\n'; return;
    case 13: Announce(); out_ += '\r'; plainMidLine_ = false; return;
    default: break;
  }
  Announce();
  AppendCp437Utf8(out_, c);
  plainMidLine_ = true;
  // The model's lines are 80 wide; the terminal wraps the rest itself.
  if (m.CursorRow() != row || m.ScrollCount() != scrolls) PlainBreak();
}

void TerminalConsole::ClearScreen() {
  Console::ClearScreen();
  if (!Drawing()) return;
  if (fit_ == Fit::kPlain) {
    PlainBreak();
    return;
  }
  Repaint();
}

void TerminalConsole::FillRow(int row, uint8_t bg) {
  Console::FillRow(row, bg);
  if (!Drawing() || fit_ == Fit::kPlain || row < 1 || row > kRows) return;
  drawn_ = true;
  MoveCursor(1, row);
  EmitColours(Screen().Foreground(), bg & 15);
  // Spaces rather than an erase, which would paint past column 80.
  out_.append(kCols, ' ');
  cursorKnown_ = false;
  SyncCursor();
}

void TerminalConsole::GotoXY(int col, int row) {
  Console::GotoXY(col, row);
  if (!Drawing()) return;
  if (fit_ == Fit::kPlain) {
    PlainBreak();
    return;
  }
  drawn_ = true;
  SyncCursor();
}

void TerminalConsole::SetWindow(int top, int bottom) {
  Console::SetWindow(top, bottom);
  if (!Drawing()) return;
  if (fit_ == Fit::kPlain) {
    PlainBreak();
    return;
  }
  drawn_ = true;
  EmitWindow(Screen().WindowTop(), Screen().WindowBottom());
  SyncCursor();
}

void TerminalConsole::PutChar(uint8_t c) {
  if (!Drawing()) {
    Console::PutChar(c);
    return;
  }
  if (fit_ == Fit::kPlain) {
    PlainPut(c);
    return;
  }
  drawn_ = true;
  const ScreenModel& m = Screen();
  uint64_t scrolls = m.ScrollCount();
  if (c == 7) {
    Console::PutChar(c);
    return;
  }
  if (c == 8 || c == 10 || c == 13) {
    Console::PutChar(c);
    FollowScrolls(scrolls);
    return;
  }
  int col = m.CursorCol(), row = m.CursorRow();
  uint8_t fg = m.Foreground(), bg = m.Background();
  Console::PutChar(c);
  PaintCell(col, row, c, fg, bg);
  FollowScrolls(scrolls);
}

void TerminalConsole::PutText(std::string_view text) {
  // With nothing to draw on, the model takes the text whole.
  if (!Drawing()) {
    Screen().PutText(text);
    return;
  }
  Console::PutText(text);
}

void TerminalConsole::LineEnd() {
  uint64_t scrolls = Screen().ScrollCount();
  Console::LineEnd();
  if (!Drawing()) return;
  if (fit_ == Fit::kPlain) {
    Announce();
    out_ += "\r\n";
    plainMidLine_ = false;
    return;
  }
  drawn_ = true;
  FollowScrolls(scrolls);
}

void TerminalConsole::ReadAvailable() {
  if (keyboardGone_ || inFd_ < 0) return;
  uint8_t buf[256];
  for (;;) {
    ssize_t n = read(inFd_, buf, sizeof buf);
    if (n > 0) {
      decoder_.Feed(buf, static_cast<size_t>(n), KeyDecoder::Clock::now(), keys_);
      if (static_cast<size_t>(n) == sizeof buf) continue;
      return;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) keyboardGone_ = true;  // EIO: hung up
    return;
  }
  // Nothing read: with VMIN 0 that is either no key or a terminal that hung
  // up. A gone keyboard would keep poll() reporting it; stop offering it.
  pollfd p{inFd_, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    keyboardGone_ = true;
  }
}

bool TerminalConsole::KeyWaiting() {
  if (!keys_.empty()) return true;
  ReadAvailable();
  // A begun key is waited for here, in poll(), until its deadline.
  while (keys_.empty() && decoder_.Pending()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(decoder_.Deadline() - KeyDecoder::Clock::now());
    pollfd p{inFd_, POLLIN, 0};
    if (keyboardGone_ || left.count() <= 0) {
      decoder_.Expire(keys_);
    } else if (poll(&p, 1, static_cast<int>(left.count())) > 0 && (p.revents & POLLIN)) {
      ReadAvailable();
      if (keyboardGone_) decoder_.Expire(keys_);
    } else {
      decoder_.Expire(keys_);
    }
  }
  return !keys_.empty();
}

uint8_t TerminalConsole::ReadKey() {
  if (keys_.empty()) KeyWaiting();
  if (keys_.empty()) return 0;
  uint8_t k = static_cast<uint8_t>(keys_.front());
  keys_.erase(0, 1);
  return k;
}

bool SharesTerminal(const Console& console, int fd) {
  // The console always draws on the controlling terminal (/dev/tty, whose
  // own device number says nothing), and only the controlling terminal
  // answers tcgetsid.
  if (console.TerminalFd() < 0 || fd < 0 || !isatty(fd)) return false;
  return tcgetsid(fd) != -1;
}

std::unique_ptr<Console> OpenLocalConsole() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && isatty(fd)) return std::make_unique<TerminalConsole>(fd, fd, true);
  if (fd >= 0) close(fd);
  return std::make_unique<HeadlessConsole>();
}

}  // namespace gravlok
