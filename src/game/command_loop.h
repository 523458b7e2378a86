// The command prompt: dispatch by letter, the CDA gift, the turns line, the
// quit confirmation, and one mission step and one gang step per turn used.
#pragma once

#include <array>
#include <functional>

namespace gravlok {

struct Game;

using CommandHandler = std::function<void(Game&)>;

// One handler per letter A to Z; an empty slot shows the help menu.
struct CommandTable {
  std::array<CommandHandler, 26> byLetter;
  CommandHandler& operator[](char letter) { return byLetter[static_cast<size_t>(letter - 'A')]; }
};

// The game's commands.
CommandTable DefaultCommands();

// Returns when the player confirmed Q.
void CommandLoop(Game& g);
void ShowHelp(Game& g);

}  // namespace gravlok
