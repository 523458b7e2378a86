#include "files/record_chain.h"

#include "platform/exit.h"

namespace gravlok {

RecordClaims::RecordClaims(int32_t last) : owner_(static_cast<size_t>(last > 0 ? last + 1 : 1), kNobody) {}

void RecordClaims::ClaimHead(int32_t head, int32_t list) {
  if (head >= 1 && head <= Last() && Owner(head) == kNobody) SetOwner(head, list);
}

ChainStep RecordClaims::Step(int32_t n, int32_t list, bool first) {
  if (n < 1 || n > Last()) return ChainStep::kOutside;
  int32_t& owner = owner_[static_cast<size_t>(n)];
  if (owner != kNobody && !(first && owner == list)) return owner == list ? ChainStep::kLoop : ChainStep::kShared;
  owner = list;
  return ChainStep::kOn;
}

void RequireOn(ChainStep step) {
  if (step != ChainStep::kOn) RunTimeError(kReadFailure);
}

void RequireEnd(const ChainEnd& end) {
  if (end.step != ChainStep::kEnd) RunTimeError(kReadFailure);
}

}  // namespace gravlok
