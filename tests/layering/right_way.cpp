// Built against the files library: a header of a folder below it compiles.
#include "door/terminal.h"
#include "files/player_file.h"

int RightWayProbe() { return gravlok::kPlayerRecordSize; }
