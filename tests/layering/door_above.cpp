// Built against the league library: the door lies above it (and above the
// files and the scoreboard it builds on), so the last include must not
// compile while the two before it do.
#include "league/settings.h"
#include "score/scoreboard.h"
#include "door/terminal.h"

int DoorAboveProbe() { return gravlok::kScoreFileLines; }
