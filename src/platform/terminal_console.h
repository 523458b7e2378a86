// The local console on a real terminal: the screen model drawn with ANSI
// sequences inside the top-left 80 x 25 cells, CP437 shown as UTF-8, and the
// keyboard read raw, with terminal escape sequences folded into one key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <termios.h>

#include "platform/console.h"
#include "platform/cp437.h"

namespace gravlok {

// Turns the bytes a terminal sends into the keys the game reads. A key that
// carries no character (cursor, function and editing keys, all sent as
// ESC [ ... or ESC O ...) becomes one key 0; DEL becomes backspace (8) and a
// bare LF becomes CR (13).
class KeyDecoder {
 public:
  void Feed(uint8_t b);
  void Feed(const std::string& bytes) {
    for (char b : bytes) Feed(static_cast<uint8_t>(b));
  }
  bool HasKey() const { return !keys_.empty(); }
  uint8_t NextKey();  // 0 when there is none
  // An escape sequence has begun and is not finished.
  bool Pending() const { return state_ != State::kGround; }
  // No further byte came in time: a lone ESC is the Escape key (27), a cut
  // sequence is one key 0.
  void Expire();

 private:
  enum class State { kGround, kEscape, kCsi, kCsiBracket, kSs3 };
  void Push(uint8_t key) { keys_.push_back(key); }
  void EndSequence(uint8_t key) {
    Push(key);
    state_ = State::kGround;
  }
  State state_ = State::kGround;
  int length_ = 0;  // bytes after ESC [ so far
  std::deque<uint8_t> keys_;
};

class TerminalConsole : public Console {
 public:
  // Waits this long for the rest of an escape sequence before a lone ESC
  // counts as the Escape key.
  static constexpr int kEscapeWaitMs = 30;

  // inFd: the keyboard (raw mode is set when it is a terminal; -1 for none).
  // outFd: where the screen is drawn. With ownFds the console closes them.
  TerminalConsole(int inFd, int outFd, bool ownFds = false);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void ClearScreen() override;
  void FillRow(int row, uint8_t bg) override;
  void GotoXY(int col, int row) override;
  void SetWindow(int top, int bottom) override;
  void PutChar(uint8_t c) override;
  void LineEnd() override;
  // SetColours only changes the model; the colours go out with the next
  // character that needs them.
  void Flush() override;

  bool KeyWaiting() override;
  uint8_t ReadKey() override;
  int KeyFd() const override { return keyboardGone_ ? -1 : inFd_; }
  int TerminalFd() const override { return detached_ ? -1 : outFd_; }
  void Detach() override;

  // Puts the terminal back as it was found: termios, scroll region,
  // attributes, cursor shown and below the screen area. Idempotent.
  void Restore();
  // Restores the live terminal console, if any; registered with atexit.
  static void RestoreLive();

 private:
  void MoveCursor(int col, int row);
  void SyncCursor() { MoveCursor(Screen().CursorCol(), Screen().CursorRow()); }
  void EmitColours(uint8_t fg, uint8_t bg);
  void EmitWindow(int top, int bottom);
  // Repeats on the terminal the scrolls the model made since `before`.
  void FollowScrolls(uint64_t before);
  void ReadAvailable();
  void WriteAll(const char* data, size_t n);

  int inFd_;
  int outFd_;
  bool ownFds_;
  bool rawSet_ = false;
  bool restored_ = false;
  bool keyboardGone_ = false;
  bool detached_ = false;
  termios saved_{};

  // What the terminal is known to show; unknown values force the sequence.
  bool cursorKnown_ = false;
  int termCol_ = 0, termRow_ = 0;
  int termFg_ = -1, termBg_ = -1;
  int termTop_ = 0, termBottom_ = 0;

  std::string out_;
  KeyDecoder keys_;
};

// The sysop's console: the controlling terminal when there is one,
// otherwise a console with the model only and no keys.
std::unique_ptr<Console> OpenLocalConsole();

}  // namespace gravlok
