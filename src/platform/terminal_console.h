// The local console on a real terminal: the screen model drawn with ANSI
// sequences in 80 x 25 cells centred on the terminal (plain scrolling text
// on a smaller one), CP437 shown as UTF-8, and the keyboard read raw and
// decoded as the caller's keys are (key_decoder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <termios.h>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/key_decoder.h"

namespace gravlok {

class TerminalConsole : public Console {
 public:
  // inFd: the keyboard (raw mode is set when it is a terminal; -1 for none).
  // outFd: where the screen is drawn. With ownFds the console closes them.
  TerminalConsole(int inFd, int outFd, bool ownFds = false);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // The notice a terminal too small for the screen gets, once.
  static std::string TooSmallNotice(int cols, int rows);

  void ClearScreen() override;
  void FillRow(int row, uint8_t bg) override;
  void GotoXY(int col, int row) override;
  void SetWindow(int top, int bottom) override;
  void PutChar(uint8_t c) override;
  void PutText(std::string_view text) override;
  void LineEnd() override;
  // SetColours only changes the model; the colours go out with the next
  // character that needs them.
  void Flush() override;
  void Refit() override;
  void Release(std::string_view lastLine) override;

  bool KeyWaiting() override;
  uint8_t ReadKey() override;
  int KeyFd() const override { return keyboardGone_ ? -1 : inFd_; }
  int TerminalFd() const override { return detached_ ? -1 : outFd_; }
  void Detach() override;

  // Puts the terminal back as it was found: termios, scroll region,
  // attributes, cursor shown and below the screen area; from then on only
  // the model is drawn. Idempotent.
  void Restore() { Release({}); }
  // Restores the live terminal console, if any; registered with atexit and
  // as the terminate handler.
  static void RestoreLive();

 private:
  // kFramed: the 80 x 25 screen at an offset (origin for a terminal that
  // does not tell its size); kPlain: the terminal is too small for it.
  enum class Fit { kFramed, kPlain };

  // Something is drawn on the terminal (not given back, not detached).
  bool Drawing() const { return outFd_ >= 0 && !released_ && !detached_; }
  // Reads the terminal's size and picks the fit and the offset.
  void Measure();
  // Clears the terminal and draws the whole model.
  void Repaint();
  void PaintRow(int row);
  // One cell at model position col,row, then where the terminal's cursor stands.
  void PaintCell(int col, int row, uint8_t ch, uint8_t fg, uint8_t bg);
  void MoveCursor(int col, int row);
  void SyncCursor() { MoveCursor(Screen().CursorCol(), Screen().CursorRow()); }
  void EmitColours(uint8_t fg, uint8_t bg);
  void EmitWindow(int top, int bottom);
  // Repeats on the terminal the scrolls the model made since `before`.
  void FollowScrolls(uint64_t before);
  // Plain text: the notice first, once; a line break before text placed
  // anywhere but after what came last.
  void Announce();
  void PlainBreak();
  void PlainPut(uint8_t c);
  void ReadAvailable();
  void WriteAll(const char* data, size_t n);

  int inFd_;
  int outFd_;
  bool ownFds_;
  bool rawSet_ = false;
  bool released_ = false;
  bool keyboardGone_ = false;
  bool detached_ = false;
  termios saved_{};

  Fit fit_ = Fit::kFramed;
  int termCols_ = 0, termRows_ = 0;  // 0: the terminal does not say
  int offsetCol_ = 0, offsetRow_ = 0;  // cells left of and above the screen
  bool drawn_ = false;                 // the screen was drawn on the terminal
  bool announced_ = false;             // the too-small notice is out
  bool plainMidLine_ = false;          // plain text stands after the line's start

  // What the terminal is known to show; unknown values force the sequence.
  bool cursorKnown_ = false;
  int termCol_ = 0, termRow_ = 0;
  int termFg_ = -1, termBg_ = -1;
  int termTop_ = 0, termBottom_ = 0;

  std::string out_;
  // The keyboard's bytes become keys as the caller's line's do.
  KeyDecoder decoder_;
  std::string keys_;  // decoded, not yet read
};

// The sysop's console: the controlling terminal when there is one,
// otherwise a console with the model only and no keys.
std::unique_ptr<Console> OpenLocalConsole();

}  // namespace gravlok
