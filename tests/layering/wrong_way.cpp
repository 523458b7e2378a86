// Built against the files library: the game folder lies above it, so this
// include must not compile.
#include "files/player_file.h"
#include "game/game.h"

int WrongWayProbe() { return gravlok::kPlayerRecordSize; }
