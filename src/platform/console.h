// The local console: the sysop's screen and keyboard. A HeadlessConsole has
// the screen model only and no keys; the terminal console draws the model on
// the controlling terminal and reads its keyboard.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/screen_model.h"

namespace gravlok {

class Console {
 public:
  virtual ~Console() = default;

  ScreenModel& Screen() { return screen_; }
  const ScreenModel& Screen() const { return screen_; }

  virtual void ClearScreen() { screen_.ClearScreen(); }
  virtual void FillRow(int row, uint8_t bg) { screen_.FillRow(row, bg); }
  virtual void SetColours(uint8_t fg, uint8_t bg) { screen_.SetColours(fg, bg); }
  virtual void GotoXY(int col, int row) { screen_.GotoXY(col, row); }
  virtual void SetWindow(int top, int bottom) { screen_.SetWindow(top, bottom); }
  virtual void PutChar(uint8_t c) { screen_.PutChar(c); }
  // PutChar for each character of text.
  virtual void PutText(std::string_view text) {
    for (char c : text) PutChar(static_cast<uint8_t>(c));
  }
  virtual void LineEnd() { screen_.LineEnd(); }
  // PutText, then LineEnd.
  virtual void PutLine(std::string_view text) {
    PutText(text);
    LineEnd();
  }
  // Sends what was drawn to the real screen; called before every wait.
  virtual void Flush() {}
  // The terminal changed size: the screen is fitted to it and drawn anew
  // from the model.
  virtual void Refit() {}
  // The visit's last word on the screen: the terminal goes back as it was
  // found, and lastLine (when there is one; "\n" between its lines when it
  // is more than one) is shown under the screen, where it stays readable
  // above the shell's prompt. The model keeps the lines too.
  virtual void Release(std::string_view lastLine) {
    if (lastLine.empty()) return;
    for (char c : lastLine) {
      if (c == '\n') {
        LineEnd();
      } else {
        PutChar(static_cast<uint8_t>(c));
      }
    }
    LineEnd();
  }

  // True when a key is waiting.
  virtual bool KeyWaiting() { return false; }
  // The next key: its character, or 0 for a key that carries none (cursor
  // and function keys). Only called after KeyWaiting.
  virtual uint8_t ReadKey() { return 0; }
  // Descriptor to wait on for keys, -1 when there is no keyboard.
  virtual int KeyFd() const { return -1; }

  // The terminal the console draws on, -1 for none.
  virtual int TerminalFd() const { return -1; }
  // Gives the terminal back (as it was found) and goes on with the screen
  // model only and no keys: used when the caller's line is this terminal.
  virtual void Detach() {}

 private:
  ScreenModel screen_;
};

class HeadlessConsole : public Console {
 public:
  void PutText(std::string_view text) override { Screen().PutText(text); }
  void PutLine(std::string_view text) override { Screen().PutLine(text); }
};

// True when fd is the very terminal the console draws on.
bool SharesTerminal(const Console& console, int fd);

}  // namespace gravlok
