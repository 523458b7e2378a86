#include "files/messages.h"

#include <string>

#include "door/terminal.h"
#include "files/message_file.h"
#include "visit/game.h"

namespace gravlok {

namespace {

constexpr size_t kMessageTextLength = 80;

void PressEnter(Game& g) {
  WriteText(g, "<Press enter>");
  ReadInput(g, true);  // what is typed does not matter
}

}  // namespace

void PostMessage(Game& g, int16_t recipient, int16_t sender, std::string_view text) {
  MessageRecord m;
  m.Text = std::string(text.substr(0, kMessageTextLength));
  Date today = g.sys.clock.Today();
  m.Month = today.month;
  m.Day = today.day;
  m.Year = today.year;
  m.Recipient = recipient;
  m.Sender = sender;
  m.Unread = 1;
  RecordFile& file = *g.MessageFile;
  file.Write(file.RecordCount(), EncodeMessage(m));
}

void DeliverMessages(Game& g) {
  RecordFile& file = *g.MessageFile;
  const PlayerRecord& p = g.CurrentPlayer;
  int shown = 0;
  int16_t lastMonth = 0, lastDay = 0, lastYear = 0, lastSender = 0;
  int32_t count = file.RecordCount();
  for (int32_t n = 0; n < count; ++n) {
    MessageRecord m = DecodeMessage(file.Read(n));
    if (m.Recipient != p.PlayerNo || m.Unread != 1) continue;
    if (m.Month != lastMonth || m.Day != lastDay || m.Year != lastYear || m.Sender != lastSender)
      WriteLine(g, std::to_string(m.Month) + "-" + std::to_string(m.Day) + "-" + std::to_string(m.Year));
    WriteLine(g, m.Text);
    // Marked before any pause, so a visit that ends there does not show
    // this one again.
    m.Unread = 0;
    file.Write(n, EncodeMessage(m));
    ++shown;
    if (n + 1 < count && shown % kMessagesPerPage == 0) PressEnter(g);
    lastMonth = m.Month;
    lastDay = m.Day;
    lastYear = m.Year;
    lastSender = m.Sender;
  }
  // A destroyed player is told who did it right after the list.
  if (p.Destroyed == 'Y') return;
  if (shown > 0 && shown % kMessagesPerPage != 0) PressEnter(g);
  if (shown == 0) WriteLine(g, "Nothing...");
}

}  // namespace gravlok
