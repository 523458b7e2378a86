// The parts of a visit that tests replace: the command letters and the
// steps every used turn runs. Types only; the game's own are filled in
// when the visit's Game is made.
#pragma once

#include <array>
#include <cstddef>
#include <functional>

namespace gravlok {

struct Game;

using CommandHandler = std::function<void(Game&)>;

// One handler per letter A to Z; an empty slot shows the help menu.
struct CommandTable {
  std::array<CommandHandler, 26> ByLetter;
  CommandHandler& operator[](char letter) { return ByLetter[static_cast<size_t>(letter - 'A')]; }
};

// The steps the command loop and the goto walk run.
struct TurnSteps {
  std::function<void(Game&)> MissionStep;
  std::function<void(Game&)> GangStep;
};

}  // namespace gravlok
