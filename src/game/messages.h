// Messages to absent players in smallmsg.msg: posted by fights and raids,
// shown once at the recipient's next login.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/door.h"
#include "files/player_file.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace gravlok {

// Messages shown between two "<Press enter>" pauses.
constexpr int kMessagesPerPage = 15;

// Appends one unread message dated today; sender -1 for a gang.
void PostMessage(RecordFile& file, Date today, int16_t recipient, int16_t sender, std::string_view text);
// Shows the player's unread messages on the door's terminal, with date
// lines and pauses, marking each one read on disk as it is shown.
void DeliverMessages(Door& door, RecordFile& file, const PlayerRecord& p);

}  // namespace gravlok
