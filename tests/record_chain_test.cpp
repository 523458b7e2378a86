// The one guard every walk of a list or chain runs under, and the one free
// list both record files keep.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "files/free_list.h"
#include "files/join_file.h"
#include "files/record_chain.h"

namespace gravlok {
namespace {

// A file of four records whose links are next[1] to next[4].
using Links = std::vector<int16_t>;

struct Walked {
  ChainEnd end;
  std::vector<int32_t> taken;
};

Walked Walk(RecordClaims& claims, int32_t list, int32_t head, const Links& next) {
  Walked w;
  w.end = WalkChain(claims, list, head, [&](int32_t n) {
    w.taken.push_back(n);
    return next[static_cast<size_t>(n)];
  });
  return w;
}

TEST(RecordChain, AWalkStopsAtTheFirstStepOutsideOrBack) {
  struct Case {
    const char* what;
    Links next;
    int32_t head;
    ChainStep step;
    int32_t holder, target;
    std::vector<int32_t> taken;
  };
  const Case cases[] = {
      {"to its end", {0, 2, 3, 0, 0}, 1, ChainStep::kEnd, 0, 0, {1, 2, 3}},
      {"a link past the file", {0, 2, 5, 0, 0}, 1, ChainStep::kOutside, 2, 5, {1, 2}},
      {"a negative head", {0, 0, 0, 0, 0}, -3, ChainStep::kOutside, 0, -3, {}},
      {"a link to itself", {0, 2, 2, 0, 0}, 1, ChainStep::kLoop, 2, 2, {1, 2}},
      {"a loop back to the head", {0, 2, 3, 4, 1}, 1, ChainStep::kLoop, 4, 1, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordClaims claims(4);
    Walked w = Walk(claims, 7, c.head, c.next);
    EXPECT_EQ(w.end.step, c.step);
    EXPECT_EQ(w.end.holder, c.holder);
    EXPECT_EQ(w.end.target, c.target);
    EXPECT_EQ(w.taken, c.taken);
    for (int32_t n : c.taken) EXPECT_EQ(claims.Owner(n), 7) << n;
  }
}

// Lists 7 and 8 in one file: a record stays with the list that took it
// first, and a head claimed before the walks stays with its own list.
TEST(RecordChain, ARecordBelongsToOneListOnly) {
  const Links next = {0, 2, 3, 0, 2};  // 1 -> 2 -> 3, and 4 -> 2
  {
    RecordClaims claims(4);
    ASSERT_EQ(Walk(claims, 7, 1, next).end.step, ChainStep::kEnd);
    Walked b = Walk(claims, 8, 4, next);
    EXPECT_EQ(b.end.step, ChainStep::kShared);
    EXPECT_EQ(b.end.holder, 4);
    EXPECT_EQ(b.end.target, 2);
    EXPECT_EQ(b.end.other, 7);
  }
  {
    // List 8 starts at 2, claimed before list 7 runs into it.
    RecordClaims claims(4);
    claims.ClaimHead(2, 8);
    Walked a = Walk(claims, 7, 1, next);
    EXPECT_EQ(a.end.step, ChainStep::kShared);
    EXPECT_EQ(a.end.holder, 1);
    EXPECT_EQ(a.end.other, 8);
    Walked b = Walk(claims, 8, 2, next);
    EXPECT_EQ(b.end.step, ChainStep::kEnd);
    EXPECT_EQ(b.taken, (std::vector<int32_t>{2, 3}));
  }
  {
    // Two heads naming one record: the first claim wins.
    RecordClaims claims(4);
    claims.ClaimHead(3, 7);
    claims.ClaimHead(3, 8);
    EXPECT_EQ(Walk(claims, 7, 3, next).end.step, ChainStep::kEnd);
    Walked b = Walk(claims, 8, 3, next);
    EXPECT_EQ(b.end.step, ChainStep::kShared);
    EXPECT_EQ(b.end.holder, 0);
    EXPECT_EQ(b.end.other, 7);
  }
}

// A free list kept in memory, every write counted.
struct MemoryRecords {
  using Header = JoinHeader;
  JoinHeader* header;
  Links* next;
  int* writes;
  Header ReadHeader() { return *header; }
  void WriteHeader(const Header& h) {
    *header = h;
    ++*writes;
  }
  int16_t ReadNext(int16_t n) { return (*next)[static_cast<size_t>(n)]; }
  void WriteFree(int16_t n, int16_t value) {
    (*next)[static_cast<size_t>(n)] = value;
    ++*writes;
  }
};

TEST(FreeList, FreeingManyAtOnceLeavesTheListFreeingThemOneByOneLeaves) {
  JoinHeader one{8, 3}, many{8, 3};
  Links oneNext(10, 0), manyNext(10, 0);  // records 0 to 9, the last for a new one
  int oneWrites = 0, manyWrites = 0;
  FreeList<MemoryRecords> byOne(MemoryRecords{&one, &oneNext, &oneWrites});
  for (int16_t n : std::initializer_list<int16_t>{7, 5, 2}) byOne.Free(n);
  FreeList<MemoryRecords> atOnce(MemoryRecords{&many, &manyNext, &manyWrites});
  atOnce.FreeAll({2, 5, 7});
  EXPECT_EQ(many, one);
  EXPECT_EQ(manyNext, oneNext);
  EXPECT_EQ(manyWrites, 4) << "each record once, then the header";
  // Handed out again in the order given, then the old head.
  for (int16_t expected : std::initializer_list<int16_t>{2, 5, 7, 3}) EXPECT_EQ(atOnce.TakeFree(), expected);
  EXPECT_EQ(atOnce.TakeFree(), 0);
  EXPECT_EQ(atOnce.Allocate(), 9) << "an empty free list grows the file";
}

}  // namespace
}  // namespace gravlok
