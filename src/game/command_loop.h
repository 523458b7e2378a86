// The command prompt: dispatch by letter, the CDA gift, the turns line, the
// quit confirmation, and one mission step and one gang step per turn used.
#pragma once

#include "game/game_hooks.h"

namespace gravlok {

// The game's commands.
CommandTable DefaultCommands();

// Returns when the player confirmed Q.
void CommandLoop(Game& g);
void ShowHelp(Game& g);

}  // namespace gravlok
