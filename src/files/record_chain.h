// The lists and chains of records within one file (the occupant lists and
// the free list of joinfile.dat, the mission chains and the free list of
// courrier.dat) are walked under one guard, by the game, the check and the
// sysop's tool alike. A walk trusts nothing it reads: a step is sound only
// onto a record the file holds (1 to last; 0 ends a list) that no walk has
// taken yet. So no damage makes a walk go on for ever or give one record
// to two lists, and a walk that frees records as it goes (which rewrites
// their links) is guarded as well as one that only reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gravlok {

enum class ChainStep {
  kEnd,      // the walk reached a 0
  kOn,       // onto a record nobody held: the list holds it now
  kOutside,  // onto a number outside 1 to last
  kLoop,     // back onto a record this list holds already
  kShared,   // onto a record another list holds
};

// Which list holds each record of a file, as far as the walks have gone.
// A list is any number of 0 or more, or a negative one the caller chooses
// (not kNobody).
class RecordClaims {
 public:
  static constexpr int32_t kNobody = -1;

  // Records 1 to last may be named; none is held yet.
  explicit RecordClaims(int32_t last = 0);

  int32_t Last() const { return static_cast<int32_t>(owner_.size()) - 1; }
  // The list holding record n (1 to Last()), kNobody for none.
  int32_t Owner(int32_t n) const { return owner_[static_cast<size_t>(n)]; }
  void SetOwner(int32_t n, int32_t list) { owner_[static_cast<size_t>(n)] = list; }
  // A record added at the end of the file, held by nobody.
  void Grow() { owner_.push_back(kNobody); }

  // Gives the record a head names to that head's list before any walk, so
  // it stays there whatever other list runs into it; the first claim wins.
  // A head outside the file is left for the walk to find.
  void ClaimHead(int32_t head, int32_t list);

  // One step of list onto record n (not 0). kOn claims n for list. A list's
  // first step may land on its own head claimed by ClaimHead.
  ChainStep Step(int32_t n, int32_t list, bool first = false);

 private:
  std::vector<int32_t> owner_;  // index = record number; [0] is the header's
};

// How a walk of one list ended.
struct ChainEnd {
  ChainStep step = ChainStep::kEnd;
  int32_t holder = 0;                      // the record whose link made the last step, 0 for the head
  int32_t target = 0;                      // the record that step named
  int32_t other = RecordClaims::kNobody;   // kLoop, kShared: the list that holds target
};

// A walk where damage cannot be mended, as in a visit: a step that is not
// kOn, or a walk that does not reach its end, is a damaged file and stops
// the program with a run-time error.
void RequireOn(ChainStep step);
void RequireEnd(const ChainEnd& end);

// Walks list from head, calling take(n) for each record it claims; take
// returns the record's next link, read before it does anything else with
// the record. Stops at the end or at the first step that is not kOn.
template <typename Take>
ChainEnd WalkChain(RecordClaims& claims, int32_t list, int32_t head, Take take) {
  int32_t holder = 0;
  for (int32_t n = head; n != 0;) {
    ChainStep step = claims.Step(n, list, holder == 0);
    if (step != ChainStep::kOn)
      return ChainEnd{step, holder, n, step == ChainStep::kOutside ? RecordClaims::kNobody : claims.Owner(n)};
    holder = n;
    n = take(n);
  }
  return ChainEnd{};
}

// The same walk of one list alone, as the game walks it: stops the
// program unless it reaches its end.
template <typename Take>
void WalkSoundChain(int32_t last, int32_t head, Take take) {
  if (head == 0) return;
  RecordClaims claims(last);
  RequireEnd(WalkChain(claims, 0, head, take));
}

}  // namespace gravlok
