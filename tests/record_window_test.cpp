#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/record_window.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::TempDir;

// Counts the reads that reach the system.
class CountingCalls : public FileCalls {
 public:
  ssize_t Pread(int fd, void* buf, size_t n, off_t at) override {
    ++preads;
    return FileCalls::Pread(fd, buf, n, at);
  }
  int preads = 0;
};

// Records of 1000 bytes (65 to a block), each filled with its number plus
// a generation, so a stale copy cannot pass for a fresh one.
constexpr int kSize = 1000;

std::vector<uint8_t> Rec(int32_t n, int generation = 0) {
  return std::vector<uint8_t>(kSize, static_cast<uint8_t>(n * 7 + generation * 101));
}

class RecordWindowTest : public ::testing::Test {
 protected:
  void Make(int32_t records, size_t tornBytes = 0) {
    std::vector<uint8_t> bytes;
    for (int32_t n = 0; n < records; ++n) {
      std::vector<uint8_t> r = Rec(n);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    bytes.insert(bytes.end(), tornBytes, 0xEE);
    testing::WriteBytes(dir.File("t.dat"), bytes);
    file = fs.OpenRecords("t.dat", kSize);
  }
  static std::vector<uint8_t> Got(RecordWindow& w, int32_t n) {
    const uint8_t* p = w.Record(n);
    return std::vector<uint8_t>(p, p + kSize);
  }
  static int ExitCode(const std::function<void()>& call) {
    try {
      call();
    } catch (const ProgramExit& e) {
      return e.code;
    }
    return -1;
  }
  TempDir dir;
  CountingCalls calls;
  PosixFileSystem fs{dir.path(), calls};
  std::unique_ptr<RecordFile> file;
};

TEST_F(RecordWindowTest, ScansEitherWayReadABlockAtATime) {
  Make(200);  // blocks 0-64, 65-129, 130-194, 195-199
  RecordWindow forward(*file, 200);
  calls.preads = 0;
  for (int32_t n = 0; n < 200; ++n) ASSERT_EQ(Got(forward, n), Rec(n)) << n;
  EXPECT_EQ(calls.preads, 4);

  RecordWindow backward(*file, 200);
  calls.preads = 0;
  for (int32_t n = 199; n >= 0; --n) ASSERT_EQ(Got(backward, n), Rec(n)) << n;
  EXPECT_EQ(calls.preads, 4);
}

TEST_F(RecordWindowTest, NeverServesOlderBytesThanWereWritten) {
  Make(200);
  RecordWindow w(*file, 200);
  ASSERT_EQ(Got(w, 10), Rec(10));

  // Through the window: on disk and in the block it holds.
  w.Write(11, Rec(11, 1).data());
  EXPECT_EQ(Got(w, 11), Rec(11, 1));
  EXPECT_EQ(file->Read(11), Rec(11, 1));
  // A record of another block, written before that block is read.
  w.Write(150, Rec(150, 1).data());
  EXPECT_EQ(Got(w, 150), Rec(150, 1));
  EXPECT_EQ(Got(w, 149), Rec(149));

  // Past the end the scan started with: read alone, as the file has it now.
  w.Write(200, Rec(200, 2).data());
  EXPECT_EQ(Got(w, 200), Rec(200, 2));
  EXPECT_EQ(Got(w, 199), Rec(199));

  // Written by another path: seen once the window is told.
  ASSERT_EQ(Got(w, 20), Rec(20));
  file->Write(20, Rec(20, 3));
  w.Forget();
  EXPECT_EQ(Got(w, 20), Rec(20, 3));
}

TEST_F(RecordWindowTest, AFileCutShortOrTornFailsOnlyAtTheFirstRecordMissing) {
  struct Case {
    const char* what;
    int32_t records;
    size_t torn;         // bytes of a torn record at the end
    int64_t cutToBytes;  // the file cut to this length after the first read; -1 not cut
    int32_t readable;    // records 0 to readable - 1 are served, readable fails
  };
  const Case cases[] = {
      {"cut inside the second block", 200, 0, 100 * kSize, 100},
      {"cut at the end of the first block", 200, 0, 65 * kSize, 65},
      {"cut to a torn record", 200, 0, 100 * kSize + 300, 100},
      {"ending in a torn record", 100, 400, -1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.records, c.torn);
    RecordWindow w(*file, file->RecordCount());
    ASSERT_EQ(Got(w, 0), Rec(0));
    if (c.cutToBytes >= 0) std::filesystem::resize_file(dir.File("t.dat"), static_cast<uintmax_t>(c.cutToBytes));
    for (int32_t n = 1; n < c.readable; ++n) ASSERT_EQ(Got(w, n), Rec(n)) << n;
    EXPECT_EQ(ExitCode([&] { w.Record(c.readable); }), kReadFailure);
    file.reset();
  }
}

// A scan over a large file reads it in place: no read reaches the system,
// and what is written through the window or the file shows.
TEST_F(RecordWindowTest, ALargeFileIsReadInPlace) {
  Make(400);
  RecordWindow w(*file, 400);
  calls.preads = 0;
  for (int32_t n = 0; n < 400; ++n) ASSERT_EQ(Got(w, n), Rec(n)) << n;
  EXPECT_EQ(calls.preads, 0);
  w.Write(11, Rec(11, 1).data());
  file->Write(300, Rec(300, 2));
  EXPECT_EQ(Got(w, 11), Rec(11, 1));
  EXPECT_EQ(Got(w, 300), Rec(300, 2));
  // A record added since: read from the file.
  file->Write(400, Rec(400, 3));
  EXPECT_EQ(Got(w, 400), Rec(400, 3));
}

// A file too long to keep mapped (the message file grows without end) is
// read in blocks of a mebibyte, so what the door holds of it stays bounded.
TEST_F(RecordWindowTest, AVeryLongFileIsReadInLargeBlocks) {
  constexpr int32_t kRecords = 13000;  // 13 MB
  Make(kRecords);
  RecordWindow w(*file, kRecords);
  calls.preads = 0;
  for (int32_t n = 0; n < kRecords; ++n) ASSERT_EQ(w.Record(n)[0], Rec(n)[0]) << n;
  // 262 records to a block.
  EXPECT_EQ(calls.preads, (kRecords + 261) / 262);
  w.Write(5, Rec(5, 1).data());
  EXPECT_EQ(Got(w, 5), Rec(5, 1));
}

// The file cut short by another program under the scan: the record that is
// gone is the read's run-time error, not the end of the program, and the
// scan acts on no byte of it.
TEST_F(RecordWindowTest, ALargeFileCutShortUnderTheScanIsAReadError) {
  Make(400);
  RecordWindow w(*file, 400);
  ASSERT_EQ(Got(w, 0), Rec(0));
  std::filesystem::resize_file(dir.File("t.dat"), 100 * kSize);
  EXPECT_EQ(Got(w, 50), Rec(50));
  EXPECT_EQ(ExitCode([&] { w.Record(300); }), kReadFailure);
}

// A view warmed before a pause, while others may write: what they changed
// and added shows when the scan reads it, and a file cut meanwhile is
// mapped again rather than failing on the records that are gone.
TEST_F(RecordWindowTest, AViewWarmedBeforeAPauseShowsTheFileAsItIsWhenRead) {
  Make(400);
  file->WarmView();
  std::unique_ptr<RecordFile> other = fs.OpenRecords("t.dat", kSize);
  other->Write(10, Rec(10, 1).data());
  other->Write(400, Rec(400).data());
  {
    RecordWindow w(*file, 401);
    EXPECT_EQ(Got(w, 10), Rec(10, 1));
    EXPECT_EQ(Got(w, 399), Rec(399));
    EXPECT_EQ(Got(w, 400), Rec(400)) << "grown past the view";
  }
  file->WarmView();
  std::filesystem::resize_file(dir.File("t.dat"), 300 * kSize);
  RecordWindow w(*file, 300);
  for (int32_t n = 0; n < 300; ++n) ASSERT_EQ(Got(w, n)[0], (n == 10 ? Rec(10, 1) : Rec(n))[0]) << n;
}

// A scan by runs gets every record once, in order, as the file has it, from
// blocks and from a view alike, never past the end it was given; in a view
// a run stops where the pages read so far end, so a record cut from the
// file under the scan is still the read's run-time error.
TEST_F(RecordWindowTest, RunsServeEveryRecordOnceAndStopAtWhatWasRead) {
  struct Case {
    const char* what;
    int32_t records;
    int32_t end;    // the window's end
    int32_t cutTo;  // the file cut to this many records after the first run; -1 not cut
  };
  const Case cases[] = {
      {"blocks", 200, 200, -1},
      {"blocks, the end short of the file", 200, 130, -1},
      {"a view", 400, 400, -1},
      {"a view, the end short of the file", 400, 300, -1},
      // 512 records end on a page's end.
      {"a view of a file cut short", 600, 600, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.records);
    RecordWindow w(*file, c.end);
    int32_t n = 0;
    bool sound = true;
    int code = ExitCode([&] {
      while (n < c.records && sound) {
        int32_t run = 0;
        const uint8_t* p = w.Run(n, &run);
        sound = run >= 1 && (n >= c.end || n + run <= c.end);
        if (c.cutTo >= 0 && n == 0) std::filesystem::resize_file(dir.File("t.dat"), static_cast<uintmax_t>(c.cutTo) * kSize);
        for (int32_t k = 0; k < run && sound; ++k, ++n, p += kSize) sound = std::vector<uint8_t>(p, p + kSize) == Rec(n);
      }
    });
    EXPECT_TRUE(sound) << "at record " << n;
    EXPECT_EQ(code, c.cutTo >= 0 ? kReadFailure : -1);
    EXPECT_EQ(n, c.cutTo >= 0 ? c.cutTo : c.records);
    file.reset();
  }
}

}  // namespace
}  // namespace gravlok
