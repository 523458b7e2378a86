// The Rangers and Nomads.
#pragma once

namespace gravlok {

struct Game;

void ClearGangsChanged(Game& g);
// Reads npc.dat into memory at login.
void LoadGangs(Game& g);
// Writes the gangs back at shutdown when they changed.
void SaveGangs(Game& g);

// The line naming the first living gang in the caller's city, if any.
void ShowGangInCity(Game& g);

}  // namespace gravlok
