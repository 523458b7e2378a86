// The spine of a run: start-up, the banner, and ShutDown, the one routine
// through which every visit ends.
#pragma once

#include "files/file_names.h"

namespace gravlok {

struct Game;
struct Finding;

void StartUp(Game& g);
void ShowBanner(Game& g);
// Saves and parks the player, closes the files and ends the program with
// exit code 0 (throws ProgramExit).
[[noreturn]] void ShutDown(Game& g);

// Whether the start-up check's finding stops the door before anything is
// written.
bool StopsAVisit(const Finding& f);

// One whole visit: start-up, banner, login, the command loop, shutdown.
// Returns the exit code; the local screen shows why a run ended abnormally.
int RunVisit(Game& g);

}  // namespace gravlok
