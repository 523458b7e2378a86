// A terminal for the console's tests: a pty of a chosen size, and what
// reaches its master side read back through a terminal emulator (libvterm)
// into a screen of cells, colours and a cursor.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace gravlok::testing {

// The emulator's screen. Positions are 1-based, colours are PC colour
// numbers (0-15), -1 the terminal's own default.
class TermScreen {
 public:
  TermScreen(int cols, int rows);
  ~TermScreen();
  TermScreen(const TermScreen&) = delete;
  TermScreen& operator=(const TermScreen&) = delete;

  void Feed(std::string_view bytes);
  void Resize(int cols, int rows);
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }

  char32_t Char(int col, int row) const;
  int Fg(int col, int row) const;
  int Bg(int col, int row) const;
  // A row's text as UTF-8, trailing blanks removed; or n cells of it from col.
  std::string RowText(int row) const { return RowText(row, 1, cols_); }
  std::string RowText(int row, int col, int n) const;
  int CursorCol() const;
  int CursorRow() const;
  // Colours and attributes are the terminal's defaults again.
  bool PenIsPlain() const;
  // Every row, numbered, for failure messages.
  std::string Dump() const;

  // Bold with one of the eight colours shows its bright one, as a PC
  // terminal (and a board's caller) has it.
  void BoldIsBright();
  // Rows pushed off the top by scrolling from now on.
  void CountScrolling();
  int ScrolledOff() const { return scrolledOff_; }

 private:
  int cols_, rows_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermState* state_;
  int scrolledOff_ = 0;
};

// A pty whose master side feeds a TermScreen. A thread reads the master
// all along, so a program drawing on the slave never blocks on a full pty,
// even one in the test's own thread.
class PtyTerminal {
 public:
  PtyTerminal(int cols, int rows);
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  TermScreen& screen() { return screen_; }

  // Sets the pty's size (the kernel signals SIGWINCH to the terminal's
  // foreground process group, if it has one) and the emulator's. What was
  // read before is shown at the old size.
  void Resize(int cols, int rows);
  // Keys typed on the terminal.
  void Type(std::string_view keys);
  // Reads until the screen satisfies done, at most ms.
  ::testing::AssertionResult WaitFor(const std::function<bool(const TermScreen&)>& done, int ms);
  // Closes the test's own end of the slave and reads until no one holds
  // it any more (the program on it has ended), at most ms.
  ::testing::AssertionResult ReadToEnd(int ms);
  // Everything read so far, as it came.
  const std::string& Raw() const { return raw_; }

 private:
  void ReadMaster();
  // Feeds what the thread has read; waits at most ms for something when
  // nothing is there. False once nothing more can come.
  bool Take(int ms);

  int master_ = -1, slave_ = -1;
  int stop_[2] = {-1, -1};
  TermScreen screen_;
  std::string raw_;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string pending_;
  bool closed_ = false;  // the master read EIO: no slave is open
  std::thread reader_;
};

// Where the console's 80 x 25 screen stands on a terminal: whether it fits,
// and the margins left of and above it (it is centred).
inline bool Fits(const TermScreen& t) { return t.Cols() >= 80 && t.Rows() >= 25; }
inline int LeftMargin(const TermScreen& t) { return (t.Cols() - 80) / 2; }
inline int TopMargin(const TermScreen& t) { return (t.Rows() - 25) / 2; }

// After the console let go: plain colours, the cursor at the start of the
// row under the last line drawn, `above` the rows just over it (the last
// one first, leading blanks left out), and the whole screen scrolling
// again. Feeds the screen a shell's output to find the last.
void ExpectLeftBelow(TermScreen& t, const std::vector<std::string>& above);

}  // namespace gravlok::testing
