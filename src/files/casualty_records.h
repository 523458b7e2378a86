// What becomes of the records of a player who is destroyed or deleted:
// the steps the game's fights and the sysop's delete share, so both leave
// the map as the other would.
#pragma once

#include <cstdint>
#include <string_view>

#include "files/player_file.h"
#include "platform/files.h"

namespace gravlok {

// Clears every city of map.dat the player defends (Defender -1, no force),
// from record 0 upward, and takes each city's force off his deployed
// totals. It stops after city 1600, or as soon as those totals are all 0:
// the rest of the map cannot be his, so record 0 alone is read for a
// player who defends nothing. Returns how many cities it cleared; the
// caller writes the player.
int ReleaseCities(RecordFile& map, PlayerRecord& player);

// Destroyed "Y" by destroyerName, no missions counted, his cities released.
// What becomes of the missions themselves is the caller's: they are in
// memory for the caller, in courrier.dat for anyone else.
void MarkDestroyed(RecordFile& map, PlayerRecord& victim, std::string_view destroyerName);

}  // namespace gravlok
