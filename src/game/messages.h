// Messages to absent players in smallmsg.msg (posted by fights and raids
// with PostMessage), shown once at the recipient's next login.
#pragma once

#include <cstdint>

#include "door/door.h"
#include "files/player_file.h"
#include "platform/files.h"

namespace gravlok {

// Messages shown between two "<Press enter>" pauses.
constexpr int kMessagesPerPage = 15;

// Shows the player's unread messages on the door's terminal, with date
// lines and pauses, marking each one read on disk as it is shown.
void DeliverMessages(Door& door, RecordFile& file, const PlayerRecord& p);

}  // namespace gravlok
