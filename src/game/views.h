// The player's own display and the city displays.
#pragma once

#include <cstdint>

#include "files/map_file.h"

namespace gravlok {

struct Game;

void ShowPlayerInfo(Game& g);

void ShowCityHeader(Game& g, CityRecord record);
// Refreshes CurrentCity when the city is the caller's own.
void ShowCityView(Game& g, int16_t city);
// The P command.
void ListPlayersInCity(Game& g);

}  // namespace gravlok
