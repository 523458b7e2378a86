// The caller's record and carried missions on disk, kept up to date while
// he plays, so a visit killed at any moment loses at most the command he was
// in and never a mission.
#pragma once

#include <cstdint>

namespace gravlok {

struct Game;

// Writes the caller's record and missions as they stand, when they changed
// since the last save: the missions into a new chain first, then the record
// naming it, then the old chain is freed. A kill at any moment leaks records at worst, which the next start
// reclaims.
void SaveCurrentPlayer(Game& g);

// After login: the record and missions as they stand on disk, so the first
// save writes only what the visit changed.
void NoteStoredPlayer(Game& g, int16_t storedChain);

}  // namespace gravlok
