// smallmsg.msg: 92-byte MessageRecords, appended and never removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace gravlok {

constexpr int kMessageRecordSize = 92;

struct MessageRecord {
  std::string Text;  // at most 80
  int16_t Recipient = 0;
  int16_t Sender = 0;
  int16_t Month = 0;
  int16_t Day = 0;
  int16_t Year = 0;
  uint8_t Unread = 0;
  bool operator==(const MessageRecord&) const = default;
};

std::vector<uint8_t> EncodeMessage(const MessageRecord& m);
MessageRecord DecodeMessage(const std::vector<uint8_t>& bytes);
// Decodes the kMessageRecordSize bytes at data into m, reusing its storage.
void DecodeMessageInto(const uint8_t* data, MessageRecord& m);

// Whom the record at data is for and whether it is unread, read in place;
// its text length is checked as DecodeMessage checks it.
struct MessageKey {
  int16_t Recipient;
  uint8_t Unread;
};
// In the header: a login's scan looks at every record of the file.
inline MessageKey PeekMessage(const uint8_t* data) {
  constexpr size_t kRecipientAt = 81, kUnreadAt = 91;
  if (data[0] > 80) RunTimeError(kReadFailure);
  return {static_cast<int16_t>(static_cast<uint16_t>(data[kRecipientAt] | (data[kRecipientAt + 1] << 8))),
          data[kUnreadAt]};
}

// Appends one unread message dated today; sender -1 for a gang.
void PostMessage(RecordFile& file, Date today, int16_t recipient, int16_t sender, std::string_view text);

}  // namespace gravlok
