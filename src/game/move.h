// The M command: follow one of the roads of the current city.
#pragma once

namespace gravlok {

struct Game;

void MoveCommand(Game& g);

}  // namespace gravlok
