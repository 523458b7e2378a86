#include "files/record_window.h"

#include <algorithm>
#include <cstring>

namespace gravlok {

namespace {

constexpr size_t kBlockBytes = 64 * 1024;
// A scan over at least this much of a file reads it in place: less is read
// at about the cost of mapping it.
constexpr int64_t kViewBytes = 256 * 1024;
// Past this the pages a mapped scan has touched would stay with the door
// until it ends, however long the file: such a file (the message file, which
// only grows) is read in blocks this large instead, which cost no more than
// the pages they bring in. player.dat, at most 32767 records, stays under it.
constexpr int64_t kViewMostBytes = 12 * 1024 * 1024;
// Small enough that the block the system copies into stays in the core's
// own cache while the scan looks at it (a 1 MiB block did not: the scan of
// 92 MB took 6% longer), large enough that the calls cost nothing beside
// the copy.
constexpr size_t kLongBlockBytes = 256 * 1024;

}  // namespace

RecordWindow::RecordWindow(RecordFile& file, int32_t end, int readAlone)
    : file_(file),
      end_(end),
      size_(static_cast<size_t>(file.RecordSize())),
      capacity_(static_cast<int32_t>(std::max<size_t>(1, kBlockBytes / size_))),
      alone_(readAlone) {
  const int64_t bytes = int64_t{end} * static_cast<int64_t>(size_);
  if (bytes > kViewMostBytes) {
    capacity_ = static_cast<int32_t>(std::max<size_t>(1, kLongBlockBytes / size_));
  } else if (readAlone == 0 && bytes >= kViewBytes) {
    view_ = file.View();
  }
  if (view_) viewEnd_ = std::min(end_, view_->Count());
}

const uint8_t* RecordWindow::BlockRecord(int32_t n) {
  if (count_ == 0 || n < first_ || n - first_ >= count_) Fill(n);
  return block_.data() + static_cast<size_t>(n - first_) * size_;
}

void RecordWindow::Write(int32_t n, const uint8_t* buf) {
  file_.Write(n, buf);
  if (count_ > 0 && n >= first_ && n - first_ < count_)
    std::memcpy(block_.data() + static_cast<size_t>(n - first_) * size_, buf, size_);
}

// The block is the aligned run of records holding n, so a walk that goes
// backwards through the file is served as well as a scan going forwards. It
// stops at the whole records the file has now, so a file cut short since the
// scan began fails only at a record the scan really asks for.
void RecordWindow::Fill(int32_t n) {
  count_ = 0;
  int32_t limit = 0;
  if (alone_ > 0) {
    --alone_;
  } else if (n >= 0 && n < end_) {
    limit = std::min(end_, file_.RecordCount());
  }
  int32_t first = n;
  int32_t count = 1;
  if (n < limit) {
    first = n - n % capacity_;
    count = std::min(capacity_, limit - first);
  }
  block_.resize(static_cast<size_t>(count) * size_);
  if (count == 1) {
    file_.Read(first, block_.data());
  } else {
    file_.ReadRecords(first, count, block_.data());
  }
  first_ = first;
  count_ = count;
}

}  // namespace gravlok
