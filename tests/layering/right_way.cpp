// Built against the files library: a header of a folder below it compiles.
#include "files/player_file.h"
#include "platform/files.h"

int RightWayProbe() { return gravlok::kPlayerRecordSize; }
