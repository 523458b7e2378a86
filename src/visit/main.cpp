// The door: one run serves one visit of one caller, in the current directory.
#include <memory>

#include "game/game.h"
#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/files.h"
#include "platform/line_layer.h"
#include "platform/random.h"
#include "platform/serial_link.h"
#include "platform/terminal_console.h"
#include "visit/startup.h"

int main() {
  using namespace gravlok;
  // The handlers go in first, so a hang-up during start-up is not lost.
  PollEventWait events;
  std::unique_ptr<Console> console = OpenLocalConsole();
  // After the console, so the line's terminal is put back first.
  std::unique_ptr<SerialLink> link = OpenLineLayer(".");
  SystemClock clock;
  FixedRandom random;
  PosixFileSystem files(".");
  Game game(Platform{*console, *link, clock, random, files, events});
  return RunVisit(game);
}
