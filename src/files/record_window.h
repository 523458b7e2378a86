// Records of a file read a block at a time, for a scan or a walk over much of
// the file: one read brings in the block of records around the one asked
// for (about 64 KiB; a small file whole), and the records of that block are
// served from memory after it.
//
// A scan over a large file reads it in place where the file can be mapped:
// its records as they were when the window opened are served from the view,
// and any written since through the file show there too. A file longer than
// the door should hold in memory is read in blocks of about 256 KiB instead.
//
// A block never holds bytes older than the file's: a write made through the
// window goes to the file first, then into the block. A write made to the
// file any other way is not seen, so whoever writes the file by another
// path while a window on it lives calls Forget before reading on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace gravlok {

class RecordWindow {
 public:
  // Records from end on are never read ahead (a scan's end as it started);
  // asked for, they are read alone. So are the first readAlone records a
  // walk asks for: a short walk (most lists hold a player or two) then reads
  // no more than it uses, and only a long one goes over to blocks.
  RecordWindow(RecordFile& file, int32_t end, int readAlone = 0);

  // Record n's bytes (RecordSize of them), valid until the next call on the
  // window. Past the end of the file is error 100, as for RecordFile::Read.
  const uint8_t* Record(int32_t n) {
    if (n >= 0 && n < viewEnd_) return view_->Record(n);
    return BlockRecord(n);
  }
  // Record n's bytes as Record gives them, and in *run how many records
  // from n on (at least 1) are at hand after them, one after another, valid
  // as long as the first. A scan that only reads takes them in turn.
  const uint8_t* Run(int32_t n, int32_t* run) {
    if (n >= 0 && n < viewEnd_) {
      const uint8_t* p = view_->Run(n, run);
      *run = std::min(*run, viewEnd_ - n);
      return p;
    }
    const uint8_t* p = BlockRecord(n);
    *run = first_ + count_ - n;
    return p;
  }
  // Writes record n to the file, then into the block when it holds it.
  void Write(int32_t n, const uint8_t* buf);
  // Drops the block: the next Record reads the file again.
  void Forget() { count_ = 0; }

  RecordFile& File() { return file_; }

 private:
  const uint8_t* BlockRecord(int32_t n);
  void Fill(int32_t n);

  RecordFile& file_;
  int32_t end_;
  size_t size_;
  int32_t capacity_;
  int alone_;
  int32_t first_ = 0;
  int32_t count_ = 0;
  std::vector<uint8_t> block_;
  std::unique_ptr<RecordView> view_;
  int32_t viewEnd_ = 0;  // records below it come from the view
};

}  // namespace gravlok
