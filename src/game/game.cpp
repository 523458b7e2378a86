#include "game/game.h"

#include "game/command_loop.h"
#include "game/turn_steps.h"

namespace gravlok {

Game::Game(Platform p) : Door(p), Commands(DefaultCommands()), Steps(DefaultTurnSteps()) {}

}  // namespace gravlok
