#include "game/messages.h"

#include <algorithm>
#include <string>

#include "door/terminal.h"
#include "files/message_file.h"
#include "files/record_window.h"

namespace gravlok {

namespace {

void PressEnter(Door& door) {
  WriteText(door, "<Press enter>");
  ReadInput(door, true);  // what is typed does not matter
}

}  // namespace

void DeliverMessages(Door& door, RecordFile& file, const PlayerRecord& p) {
  int shown = 0;
  int16_t lastMonth = 0, lastDay = 0, lastYear = 0, lastSender = 0;
  int32_t count = file.RecordCount();
  // Read a block at a time and looked at in place; only his messages are
  // decoded, into the one record. The marks go through the window so it
  // keeps what it holds as the file has it.
  RecordWindow window(file, count);
  MessageRecord m;
  const size_t size = static_cast<size_t>(file.RecordSize());
  for (int32_t n = 0; n < count;) {
    // A run of records at hand at a time, looked at in place.
    int32_t run = 0;
    const uint8_t* bytes = window.Run(n, &run);
    const int32_t runEnd = std::min(count, n + run);
    for (; n < runEnd; ++n, bytes += size) {
      MessageKey key = PeekMessage(bytes);
      if (key.Recipient == p.PlayerNo && key.Unread == 1) break;
    }
    if (n == runEnd) continue;
    DecodeMessageInto(bytes, m);
    if (m.Month != lastMonth || m.Day != lastDay || m.Year != lastYear || m.Sender != lastSender)
      WriteLine(door, std::to_string(m.Month) + "-" + std::to_string(m.Day) + "-" + std::to_string(m.Year));
    WriteLine(door, m.Text);
    // Marked before any pause, so a visit that ends there does not show
    // this one again.
    m.Unread = 0;
    window.Write(n, EncodeMessage(m).data());
    ++shown;
    if (n + 1 < count && shown % kMessagesPerPage == 0) PressEnter(door);
    lastMonth = m.Month;
    lastDay = m.Day;
    lastYear = m.Year;
    lastSender = m.Sender;
    ++n;
  }
  // A destroyed player is told who did it right after the list.
  if (p.Destroyed == 'Y') return;
  if (shown > 0 && shown % kMessagesPerPage != 0) PressEnter(door);
  if (shown == 0) WriteLine(door, "Nothing...");
}

}  // namespace gravlok
