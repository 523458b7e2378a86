#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "files/join_file.h"
#include "files/player_file.h"
#include "files/world_stamp.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

// Whatever touches a covered file after the note, however little, makes
// the start check the world in full; so does a note that is not whole.
TEST(WorldStamp, OnlyAWorldUntouchedSinceItsNoteIsTrusted) {
  struct Case {
    const char* what;
    std::function<void(VisitRig&)> touch;
  };
  const Case cases[] = {
      {"nothing", [](VisitRig&) {}},
      {"a record written back unchanged",
       [](VisitRig& r) {
         auto f = r.files.OpenRecords(kPlayerFileName, kPlayerRecordSize);
         f->Write(0, f->Read(0));
       }},
      {"a file copied over, times kept",
       [](VisitRig& r) {
         const std::string map = r.dir.File(kMapFileName);
         std::filesystem::copy_file(map, map + ".copy");
         std::filesystem::rename(map + ".copy", map);
       }},
      {"a file's times set back to the noted ones",
       [](VisitRig& r) {
         const std::string join = r.dir.File(kJoinFileName);
         struct stat st {};
         ASSERT_EQ(::stat(join.c_str(), &st), 0);
         auto f = r.files.OpenRecords(kJoinFileName, kJoinRecordSize);
         f->Write(0, f->Read(0));
         timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, join.c_str(), times, 0), 0);
       }},
      {"a message posted", [](VisitRig& r) { testing::WriteBytes(r.dir.File(kMessageFileName), std::vector<uint8_t>(92, 0)); }},
      {"the note cut short", [](VisitRig& r) { std::filesystem::resize_file(r.dir.File(kWorldStampFileName), 40); }},
      {"the note gone", [](VisitRig& r) { std::filesystem::remove(r.dir.File(kWorldStampFileName)); }},
  };
  SystemClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisitRig r;
    r.WriteWorld();
    r.PutPlayer(testing::ReturningPlayer(0, "Ann", 1));
    EXPECT_FALSE(WorldAsLastFoundSound(r.files)) << "no note yet";
    NoteWorldSound(r.files, clock);
    ASSERT_TRUE(WorldAsLastFoundSound(r.files));
    c.touch(r);
    EXPECT_EQ(WorldAsLastFoundSound(r.files), std::string(c.what) == "nothing");
  }
}

// Without the file system's time nothing is noted, and a note left from
// before stays as it was.
TEST(WorldStamp, AClockThatCannotTellTheFileTimeNotesNothing) {
  VisitRig r;
  r.WriteWorld();
  NoteWorldSound(r.files, r.clock);
  EXPECT_FALSE(std::filesystem::exists(r.dir.File(kWorldStampFileName)));
}

// The check's protection stays: a world damaged after a visit left it
// sound stops the next visit as before; untouched, the start reads less.
TEST(WorldStamp, AWorldDamagedSinceItsNoteStillStopsTheVisit) {
  SystemClock clock;
  auto visit = [&](bool noted, bool damage, int* reads) {
    VisitRig r;
    r.WriteWorld();
    r.WriteDropFile("Ann");
    r.PutPlayer(testing::ReturningPlayer(0, "Ann", 1));
    if (noted) NoteWorldSound(r.files, clock);
    if (damage) {
      PlayerRecord bad = testing::ReturningPlayer(0, "Ann", 1);
      bad.City = 5000;
      r.PutPlayer(bad);
    }
    r.calls.Arm(testing::FailingCalls::Kind::kRead, 1 << 30, EIO);
    r.console.keys.Type("q\ry\r");
    int code = r.Run();
    *reads = r.calls.Seen();
    return code;
  };
  int trusted = 0, unnoted = 0, damaged = 0;
  EXPECT_EQ(visit(true, false, &trusted), 0);
  EXPECT_EQ(visit(false, false, &unnoted), 0);
  EXPECT_EQ(visit(true, true, &damaged), kReadFailure);
  EXPECT_LT(trusted, unnoted) << "the trusted start reads the world only as the visit needs it";
}

}  // namespace
}  // namespace gravlok
