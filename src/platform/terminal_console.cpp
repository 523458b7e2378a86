#include "platform/terminal_console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace gravlok {

namespace {

// IBM PC code page 437. The control range has its glyphs too, since the
// screen model shows every byte but BEL, BS, LF and CR as it is.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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

char32_t Cp437CodePoint(uint8_t c) { return kCp437[c]; }

void AppendCp437Utf8(std::string& out, uint8_t c) {
  char32_t cp = kCp437[c];
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ---------------------------------------------------------------- keys

void KeyDecoder::Feed(uint8_t b) {
  switch (state_) {
    case State::kGround:
      if (b == 27) {
        state_ = State::kEscape;
      } else if (b == 127) {
        Push(8);  // what the Backspace key sends on a Linux terminal
      } else if (b == 10) {
        Push(13);
      } else {
        Push(b);
      }
      return;
    case State::kEscape:
      if (b == '[') {
        state_ = State::kCsi;
        length_ = 0;
      } else if (b == 'O') {
        state_ = State::kSs3;
      } else if (b == 27) {
        Push(27);  // the first ESC stood alone; the second may start a sequence
      } else {
        // ESC then an ordinary byte (Alt+key): the Escape key, then the byte.
        Push(27);
        state_ = State::kGround;
        Feed(b);
      }
      return;
    case State::kCsi:
      ++length_;
      if (length_ == 1 && b == '[') {
        state_ = State::kCsiBracket;  // Linux console F1-F5: ESC [ [ A..E
      } else if (b >= 0x40 && b <= 0x7E) {
        EndSequence(0);
      } else if (b >= 0x20 && b <= 0x3F) {
        if (length_ > 32) EndSequence(0);  // no real key is this long
      } else {
        EndSequence(0);  // cut by a byte that cannot belong to it
        Feed(b);
      }
      return;
    case State::kCsiBracket:
      EndSequence(0);
      if (b < 0x40 || b > 0x7E) Feed(b);
      return;
    case State::kSs3:
      if (b >= 0x40 && b <= 0x7E) {
        EndSequence(0);
      } else if (b < 0x30 || b > 0x3F) {
        EndSequence(0);
        Feed(b);
      }
      return;
  }
}

void KeyDecoder::Expire() {
  if (state_ == State::kGround) return;
  EndSequence(state_ == State::kEscape ? 27 : 0);
}

uint8_t KeyDecoder::NextKey() {
  if (keys_.empty()) return 0;
  uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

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
    end += lastLine;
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
      for (ssize_t i = 0; i < n; ++i) keys_.Feed(buf[i]);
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
  if (keys_.HasKey()) return true;
  ReadAvailable();
  while (!keys_.HasKey() && keys_.Pending()) {
    pollfd p{inFd_, POLLIN, 0};
    if (!keyboardGone_ && poll(&p, 1, kEscapeWaitMs) > 0 && (p.revents & POLLIN)) {
      ReadAvailable();
      if (keyboardGone_) keys_.Expire();
    } else {
      keys_.Expire();
    }
  }
  return keys_.HasKey();
}

uint8_t TerminalConsole::ReadKey() {
  if (!keys_.HasKey()) KeyWaiting();
  return keys_.NextKey();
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
