// The courier missions offered in each city (the I command), the grid
// distance between cities, and the mission line shared with the T command.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "files/courier_file.h"
#include "files/map_file.h"
#include "game/missions.h"  // the T command and the mission step come with the offers

namespace gravlok {

struct Game;

// A city number outside 1 to 1600 stops the program with a run-time error.
CityOfferEntry& OffersOf(Game& g, int16_t city);

void ClearCityOffers(Game& g);
// Makes 5 to 10 offers for the city the current player stands in.
void GenerateCityOffers(Game& g);
void MakeOffer(Game& g, int16_t city, int16_t level);
// Into the first empty slot; with none left the offer is dropped.
void AddCityOffer(Game& g, int16_t city, const CourierRecord& offer);
// Rows apart plus columns apart on the 40 x 40 grid.
int16_t CityDistance(int16_t a, int16_t b);

// The I command: lists the offers suited to the player's alignment and lets
// him pick one up. Uses no turn.
void InquireMissions(Game& g, int16_t city);

void WriteMissionHeader(Game& g);
void WriteMissionLine(Game& g, const CourierRecord& mission);

}  // namespace gravlok
