#include "files/message_file.h"

#include "platform/codec.h"
#include "platform/exit.h"

namespace gravlok {

std::vector<uint8_t> EncodeMessage(const MessageRecord& m) {
  ByteWriter w(kMessageRecordSize);
  w.Str(m.Text, 80);
  w.I16(m.Recipient);
  w.I16(m.Sender);
  w.I16(m.Month);
  w.I16(m.Day);
  w.I16(m.Year);
  w.U8(m.Unread);
  return w.Take();
}

namespace {

void Decode(ByteReader& r, MessageRecord& m) {
  r.StrInto(80, m.Text);
  m.Recipient = r.I16();
  m.Sender = r.I16();
  m.Month = r.I16();
  m.Day = r.I16();
  m.Year = r.I16();
  m.Unread = r.U8();
}

}  // namespace

MessageRecord DecodeMessage(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes);
  MessageRecord m;
  Decode(r, m);
  return m;
}

void DecodeMessageInto(const uint8_t* data, MessageRecord& m) {
  ByteReader r(data, kMessageRecordSize);
  Decode(r, m);
}

namespace {

constexpr size_t kMessageTextLength = 80;

}  // namespace

void PostMessage(RecordFile& file, Date today, int16_t recipient, int16_t sender, std::string_view text) {
  MessageRecord m;
  m.Text = std::string(text.substr(0, kMessageTextLength));
  m.Month = today.month;
  m.Day = today.day;
  m.Year = today.year;
  m.Recipient = recipient;
  m.Sender = sender;
  m.Unread = 1;
  file.Write(file.RecordCount(), EncodeMessage(m));
}

}  // namespace gravlok
