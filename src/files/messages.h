// Messages to absent players in smallmsg.msg: posted by fights and raids,
// shown once at the recipient's next login.
#pragma once

#include <cstdint>
#include <string_view>

namespace gravlok {

struct Game;

// Messages shown between two "<Press enter>" pauses.
constexpr int kMessagesPerPage = 15;

// Appends one unread message dated today; sender -1 for a gang.
void PostMessage(Game& g, int16_t recipient, int16_t sender, std::string_view text);
// Shows the current player's unread messages, with date lines and pauses,
// marking each one read on disk as it is shown.
void DeliverMessages(Game& g);

}  // namespace gravlok
