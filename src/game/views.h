// The player's own display and the city displays.
#pragma once

#include <cstdint>

#include "files/map_file.h"

namespace gravlok {

struct Game;

void ShowPlayerInfo(Game& g);
// Number of alignment marks, signed: 1 to 17, or -1 to -17 below 0.
int16_t AlignmentLevel(int16_t alignment);
// ">" for the side of alignment 0 or more, "<" for the other.
const char* AlignmentMark(int16_t alignment);

void ShowCityHeader(Game& g, CityRecord record);
// Refreshes CurrentCity when the city is the caller's own.
void ShowCityView(Game& g, int16_t city);
// The P command.
void ListPlayersInCity(Game& g);

}  // namespace gravlok
