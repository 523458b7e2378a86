// Record 0 of joinfile.dat and of courrier.dat is a header naming the
// file's last record (LastRecord) and the first of its free records
// (FreeHead); the free records are chained through the same field that
// chains the records in use. One rule hands records out and takes them
// back in both files, for the game and for the repair alike.
//
// Records says how one file (or a picture of it in memory) reads and
// writes those fields:
//   using Header = ...;                       // with LastRecord and FreeHead
//   Header ReadHeader();
//   void WriteHeader(const Header& h);
//   int16_t ReadNext(int16_t n);              // record n's link
//   void WriteFree(int16_t n, int16_t next);  // record n holding only next
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/exit.h"

namespace gravlok {

template <typename Records>
class FreeList {
 public:
  explicit FreeList(Records records) : records_(records) {}

  // A record the caller may overwrite: the free list's first, else one
  // added at the end of the file.
  int16_t Allocate() {
    int16_t n = TakeFree();
    return n != 0 ? n : Append();
  }

  // The free list's first record taken off it; 0 when the list is empty.
  // The free list was checked before the visit began; a head outside the
  // records is damage all the same, and nothing in use is handed out.
  int16_t TakeFree() {
    typename Records::Header h = records_.ReadHeader();
    if (h.FreeHead == 0) return 0;
    if (h.FreeHead < 1 || h.FreeHead > h.LastRecord) RunTimeError(kReadFailure);
    int16_t n = h.FreeHead;
    h.FreeHead = records_.ReadNext(n);
    records_.WriteHeader(h);
    return n;
  }

  // Grows the file by one blank record: the header counts it first, then
  // it is written.
  int16_t Append() {
    typename Records::Header h = records_.ReadHeader();
    // Record numbers are 16-bit; wrapping would hand out the header itself,
    // and so would a damaged LastRecord of -1.
    if (h.LastRecord >= std::numeric_limits<int16_t>::max()) RunTimeError(kWriteFailure);
    if (h.LastRecord < 0) RunTimeError(kReadFailure);
    int16_t n = static_cast<int16_t>(h.LastRecord + 1);
    h.LastRecord = n;
    records_.WriteHeader(h);
    records_.WriteFree(n, 0);
    return n;
  }

  // Puts record n in front of the free list; below 1 does nothing.
  void Free(int16_t n) {
    if (n < 1) return;
    typename Records::Header h = records_.ReadHeader();
    records_.WriteFree(n, h.FreeHead);
    h.FreeHead = n;
    records_.WriteHeader(h);
  }

  // Puts the records (numbers 1 to 32767, none in a list) in front of the free list
  // in the order given: first they are chained to one another and to the
  // old free list, while nothing names them yet, then the header takes the
  // first of them. The same list as freeing them one by one from the last.
  void FreeAll(const std::vector<int32_t>& records) {
    if (records.empty()) return;
    typename Records::Header h = records_.ReadHeader();
    for (size_t i = 0; i < records.size(); ++i)
      records_.WriteFree(static_cast<int16_t>(records[i]),
                         i + 1 < records.size() ? static_cast<int16_t>(records[i + 1]) : h.FreeHead);
    h.FreeHead = static_cast<int16_t>(records.front());
    records_.WriteHeader(h);
  }

 private:
  Records records_;
};

}  // namespace gravlok
