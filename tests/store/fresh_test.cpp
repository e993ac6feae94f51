// Reads without the file lock: a station that scans, tests end of file or gets
// records from what it has cached must still see every addition, change and
// deletion that another station completed before its operation, at once; and on a
// network file system every read must take the lock.
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "catalogue/files.h"
#include "fault_env.h"
#include "store_fixture.h"
#include "support/crash_sweep.h"

namespace vox::store::test {
namespace {

// How the reading station checks that its cache is current.
enum class ReadPath { kPread, kView, kNetwork };

const char* Name(ReadPath p) {
  switch (p) {
    case ReadPath::kPread: return "header read";
    case ReadPath::kView: return "header view";
    case ReadPath::kNetwork: return "network file system";
  }
  return "";
}

std::string Artist(const AlbBuffer& b) { return Trim(b.GROUP_NAME, 30); }

class FreshTest : public StoreTest {
 protected:
  // Artists "K10" .. "K39" as recording numbers 10 .. 39: record numbers 1 .. 30.
  void Seed() {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int16_t n = 10; n < 40; ++n) {
      Fill(b, n, "K" + std::to_string(n), "Old", 'R', "notes " + std::to_string(n));
      f->Add();
      ASSERT_EQ(ErrorCode(), 0);
    }
  }

  static void Configure(FaultEnv& env, ReadPath p) {
    env.SetSharedPageCache(p != ReadPath::kNetwork);
    env.SetViews(p == ReadPath::kView);
  }

  // The changes another station makes between the reader's operations, by step.
  // Each works on the writing station's own handle.
  static void Change(DataFile& a, AlbBuffer& b, int step) {
    auto find = [&](int16_t num) {
      a.SetOrder(1);
      while (!a.Eof()) {
        a.Next();
        if (b.TAPE_NUM == num) return;
      }
      FAIL() << "no recording " << num;
    };
    switch (step) {
      case 0:  // a change of a field that is not part of the order
        find(12);
        SetText(b.ALBUM_NAME, 30, "Changed");
        SetText(b.NOTES, 160, "new notes");
        a.Put();
        break;
      case 1:  // a deletion of the record the end-of-file test found next
        find(14);
        a.Delete();
        break;
      case 2:  // an addition just ahead
        Fill(b, 100, "K15A", "Added");
        a.Add();  // takes record number 5, the one freed by the deletion
        break;
      case 3:  // a record moved behind the reader
        find(16);
        SetText(b.GROUP_NAME, 30, "A16");
        a.Put();
        break;
      case 4:  // a record moved ahead of the reader
        find(11);
        SetText(b.GROUP_NAME, 30, "K17B");
        a.Put();
        break;
      case 5:  // an addition after the last record, once the reader is at the end
        Fill(b, 200, "ZZ");
        a.Add();
        break;
    }
    ASSERT_EQ(ErrorCode(), 0) << "step " << step;
  }

  // The reader's script, with `change(step)` run by the other station. Returns
  // what the reader saw, as artist names; also checks the record contents.
  std::vector<std::string> Script(DataFile& f, AlbBuffer& b, const std::function<void(int)>& change) {
    std::vector<std::string> seen;
    auto next = [&] {
      EXPECT_FALSE(f.Eof());
      f.Next();
      EXPECT_EQ(ErrorCode(), 0);
      seen.push_back(Artist(b));
    };
    f.SetOrder(2);  // ALB:GRP_KEY
    next();         // K10
    next();         // K11
    change(0);
    next();  // K12 with its new name and notes
    EXPECT_EQ(Trim(b.ALBUM_NAME, 30), "Changed");
    EXPECT_EQ(Trim(b.NOTES, 160), "new notes");
    next();  // K13
    EXPECT_FALSE(f.Eof());  // finds K14 next
    change(1);
    f.Next();  // K14 is gone: K15
    seen.push_back(Artist(b));
    EXPECT_FALSE(f.Eof());  // finds K16 next
    change(2);
    next();  // K15A, added before K16
    EXPECT_EQ(Trim(b.ALBUM_NAME, 30), "Added");
    change(3);
    next();  // K16 moved behind: K17
    change(4);
    next();  // K17B: record of K11, moved ahead
    EXPECT_EQ(int(b.TAPE_NUM), 11);
    while (!f.Eof()) f.Next();
    seen.push_back(Artist(b));  // K39, the last
    EXPECT_TRUE(f.Eof());
    change(5);
    next();  // ZZ, added after the end
    EXPECT_TRUE(f.Eof());
    f.Next();
    EXPECT_EQ(ErrorCode(), kRecordNotAvailable);

    // Get by record number: the freed and reused record 5, a deleted record.
    f.Get(5);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(Artist(b), "K15A");
    f.Get(3);  // K12, changed
    EXPECT_EQ(Trim(b.NOTES, 160), "new notes");
    return seen;
  }

  static std::vector<std::string> Expected() {
    return {"K10", "K11", "K12", "K13", "K15", "K15A", "K17", "K17B", "K39", "ZZ"};
  }
};

class FreshPathTest : public FreshTest, public ::testing::WithParamInterface<ReadPath> {};

// Two stations in one process (each handle has its own lock and cache). On a
// network folder a pass is read in chunks, each a consistent state: a change
// shows from the next chunk on, which a second's wait starts here.
TEST_P(FreshPathTest, ReaderSeesEachCompletedChangeAtOnce) {
  Seed();
  FaultEnv env;
  Configure(env, GetParam());
  AlbBuffer rb{}, wb{};
  auto reader = NewAlb(rb, &env);
  auto writer = NewAlb(wb);
  // Warm the reader: a whole pass, so that every block is cached.
  reader->SetOrder(2);
  while (!reader->Eof()) reader->Next();
  auto seen = Script(*reader, rb, [&](int step) {
    Change(*writer, wb, step);
    if (GetParam() == ReadPath::kNetwork) env.Advance(1001);
  });
  EXPECT_EQ(seen, Expected()) << Name(GetParam());

  // Deletions and reuse in record order, with Get in between.
  reader->SetOrder(0);
  reader->Next();
  reader->Next();  // record 2
  reader->Get(20);
  EXPECT_EQ(ErrorCode(), 0);
  writer->Get(3);
  writer->Delete();
  writer->Get(4);
  writer->Delete();
  Fill(wb, 300, "Reused", "R");
  writer->Add();  // takes record 4, the newest deleted
  ASSERT_EQ(writer->Pointer(), 4);
  reader->Get(3);
  EXPECT_EQ(ErrorCode(), kRecordNotFound);
  EXPECT_FALSE(reader->Eof());
  reader->Next();
  EXPECT_EQ(reader->Pointer(), 4);
  EXPECT_EQ(Artist(rb), "Reused");
}

// A pass over a file that nobody changes: from the cache, without the lock; on a
// network file system in chunks, each one locked operation (here one chunk).
TEST_P(FreshPathTest, UnchangedFileIsReadWithoutTheLockOnlyOnALocalFileSystem) {
  Seed();
  FaultEnv env;
  Configure(env, GetParam());
  AlbBuffer b{};
  auto f = NewAlb(b, &env);
  for (int key : {0, 2}) {
    for (int pass = 0; pass < 2; ++pass) {
      f->SetOrder(key);
      int before = env.lock_calls(), reads_before = env.small_reads(), ops = 0, count = 0;
      while (!f->Eof()) {
        f->Next();
        ++count;
        ops += 2;
      }
      f->Get(7);
      ++ops;
      int locks = env.lock_calls() - before, header_reads = env.small_reads() - reads_before;
      EXPECT_EQ(count, 30);
      // A warm pass checks the header at every operation: with a system call, or
      // through the view without one (the header is read only under the lock).
      if (pass == 1 && GetParam() == ReadPath::kPread) {
        EXPECT_GE(header_reads, ops) << "order " << key;
      }
      if (pass == 1 && GetParam() == ReadPath::kView) {
        EXPECT_EQ(header_reads, locks) << "order " << key;
      }
      if (GetParam() == ReadPath::kNetwork) {
        EXPECT_EQ(locks, 2) << "order " << key;  // the pass's one chunk, and the get
      } else if (pass == 1) {
        EXPECT_EQ(locks, key == 0 ? 0 : 1) << "order " << key;  // key order: the first descent
      } else {
        EXPECT_LE(locks, 4) << "order " << key;  // reading ahead under the lock
      }
    }
  }
}

// The record count that sizes a pass: right after each change of another station,
// also once the reader's cache is warm, and without touching the reader's buffers,
// current record or error code.
TEST_P(FreshPathTest, RecordCountFollowsAnotherStationsChanges) {
  FaultEnv env;
  Configure(env, GetParam());
  AlbBuffer rb{}, wb{};
  auto reader = NewAlb(rb, &env);
  auto writer = NewAlb(wb);
  EXPECT_EQ(reader->RecordCount(), 0);
  Seed();
  EXPECT_EQ(reader->RecordCount(), 30);
  reader->SetOrder(0);
  while (!reader->Eof()) reader->Next();  // every block cached
  reader->Get(2);
  reader->Get(99);
  ASSERT_EQ(ErrorCode(), kRecordNotFound);
  EXPECT_EQ(reader->RecordCount(), 30);

  writer->Get(5);
  writer->Delete();
  EXPECT_EQ(reader->RecordCount(), 29);
  Fill(wb, 500, "New");
  writer->Add();
  writer->Add();  // refused: the number is taken
  ASSERT_EQ(ErrorCode(), kDuplicateKey);
  Fill(wb, 501, "Newer");
  writer->Add();
  EXPECT_EQ(reader->RecordCount(), 31);

  EXPECT_EQ(ErrorCode(), 0);  // the writer's last add: the count left it
  reader->Get(99);
  EXPECT_EQ(reader->RecordCount(), 31);
  EXPECT_EQ(ErrorCode(), kRecordNotFound);
  EXPECT_EQ(reader->Pointer(), 2);
  EXPECT_EQ(Artist(rb), "K11");  // record 2: still the buffers of the last good read
}

INSTANTIATE_TEST_SUITE_P(Paths, FreshPathTest,
                         ::testing::Values(ReadPath::kPread, ReadPath::kView, ReadPath::kNetwork),
                         [](const auto& info) {
                           switch (info.param) {
                             case ReadPath::kPread: return std::string("Pread");
                             case ReadPath::kView: return std::string("View");
                             default: return std::string("Network");
                           }
                         });

// A station's own adds keep the blocks they wrote in its cache, so its first pass
// after them reads from the cache; adds of another station in between (to the
// same blocks) must still show, whole, and leave nothing stale behind. Runs with
// records long enough that slots and notes cross block boundaries.
TEST_F(FreshTest, OwnAddsStayCachedAndOtherStationsAddsShow) {
  struct Case {
    const char* what;
    int other_every;  // the other station adds after every n-th own add (0: never)
  };
  for (Case c : {Case{"own adds only", 0}, Case{"another station every 7th", 7}, Case{"alternating", 1}}) {
    SCOPED_TRACE(c.what);
    FreshFolder();
    FaultEnv env;
    env.SetSharedPageCache(true);
    AlbBuffer b{}, ob{};
    auto f = NewAlb(b, &env);
    auto other = NewAlb(ob);
    std::map<int, std::string> want;  // recording number -> artist; notes "n<number>"
    int16_t next_other = 1000;
    for (int16_t n = 1; n <= 120; ++n) {
      Fill(b, n, "A" + std::to_string(1000 + n * 7 % 120), "Own", 'R', "n" + std::to_string(n));
      f->Add();
      ASSERT_EQ(ErrorCode(), 0);
      want[n] = "A" + std::to_string(1000 + n * 7 % 120);
      if (c.other_every && n % c.other_every == 0) {
        Fill(ob, next_other, "B" + std::to_string(next_other), "Other", 'R', "n" + std::to_string(next_other));
        other->Add();
        ASSERT_EQ(ErrorCode(), 0);
        want[next_other] = "B" + std::to_string(next_other);
        ++next_other;
      }
    }
    for (int key : {2, 0}) {
      int before = env.block_reads();
      std::map<int, std::string> seen;
      std::string last;
      f->SetOrder(key);
      while (!f->Eof()) {
        f->Next();
        ASSERT_EQ(ErrorCode(), 0);
        std::string artist = Trim(b.GROUP_NAME, 30);
        if (key == 2) {
          EXPECT_LT(last, artist);
        }
        last = artist;
        EXPECT_EQ(Trim(b.NOTES, 160), "n" + std::to_string(b.TAPE_NUM));
        seen[b.TAPE_NUM] = artist;
      }
      EXPECT_EQ(seen, want) << "order " << key;
      // With no other station, the whole pass comes from the cache the adds left:
      // not one block is read again.
      if (c.other_every == 0) {
        EXPECT_EQ(env.block_reads() - before, 0) << "order " << key;
      }
    }
    EXPECT_EQ(f->CheckIntegrity(), std::vector<std::string>{});
  }
}

// The writer a real process: what it completes shows in the header the reader reads.
TEST_F(FreshTest, ReaderSeesChangesOfAnotherProcess) {
  Seed();
  int cmd[2], ack[2];
  ASSERT_EQ(pipe(cmd), 0);
  ASSERT_EQ(pipe(ack), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(cmd[1]);
    close(ack[0]);
    int rc = 0;
    {
      AlbBuffer b{};
      DataFile a(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      a.Open();
      char step;
      while (read(cmd[0], &step, 1) == 1) {
        Change(a, b, step);
        if (::testing::Test::HasFailure()) rc = 1;
        if (write(ack[1], &step, 1) != 1) break;
      }
    }
    _exit(rc);
  }
  close(cmd[0]);
  close(ack[1]);
  AlbBuffer b{};
  auto f = NewAlb(b);
  f->SetOrder(2);
  while (!f->Eof()) f->Next();
  auto seen = Script(*f, b, [&](int step) {
    char c = char(step);
    ASSERT_EQ(write(cmd[1], &c, 1), 1);
    ASSERT_EQ(read(ack[0], &c, 1), 1);
  });
  EXPECT_EQ(seen, Expected());
  close(cmd[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  close(ack[0]);
}

// A station that died in the middle of a write leaves the header marked busy; a
// reader whose cache is warm must not serve from it but complete the operation.
TEST_F(FreshTest, BusyHeaderLeftByADeadWriterIsRecoveredBeforeReading) {
  Seed();
  AlbBuffer rb{};
  auto reader = NewAlb(rb);
  reader->SetOrder(2);
  while (!reader->Eof()) reader->Next();
  // Crash the writer at each of its changes in turn. The reader, left at the end
  // of the file, either sees the addition complete or not at all, and the same as
  // a fresh station.
  vox::test::SweepFaults("add", {vox::test::Fault{FaultEnv::Mode::kCrash}}, [&](vox::test::FaultRun& r) {
    AlbBuffer wb{};
    const std::string name = "ZZ" + std::to_string(1000 + r.at);
    {
      DataFile w(catalogue::AlbDecl(), wb.record(), wb.NOTES, dir_, &r.env);
      w.Open();
      r.Arm();
      Fill(wb, int16_t(1000 + r.at), name);
      w.Add();
    }
    const bool hit = r.Finish();
    std::vector<std::string> tail, seen, fresh;
    while (!reader->Eof()) {
      reader->Next();
      tail.push_back(Artist(rb));
    }
    {
      AlbBuffer fb{};
      auto f = NewAlb(fb);
      f->SetOrder(2);
      while (!f->Eof()) {
        f->Next();
        fresh.push_back(Artist(fb));
      }
    }
    const bool added = fresh.back() == name;
    EXPECT_EQ(tail, added ? std::vector<std::string>{name} : std::vector<std::string>{}) << r.where();
    reader->SetOrder(2);
    while (!reader->Eof()) {
      reader->Next();
      seen.push_back(Artist(rb));
    }
    EXPECT_EQ(seen, fresh) << r.where();
    EXPECT_EQ(reader->CheckIntegrity(), std::vector<std::string>{}) << r.where();
    if (!hit) {
      EXPECT_TRUE(added) << r.where();
    }
  });
}

// A writer process changing records while this station scans: every record read
// is whole (its artist, name and notes from the same change) and each pass is in
// key order. The writer pauses between changes so that the lock, which a waiting
// station retries only now and then, does not starve the reader.
TEST_F(FreshTest, ScanDuringChangesSeesWholeRecordsInOrder) {
  Seed();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    AlbBuffer b{};
    DataFile a(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
    a.Open();
    for (int i = 0; i < 100; ++i) {
      usleep(1000);
      int32_t rn = 1 + i % 30;
      a.Get(rn);
      if (ErrorCode() != 0) _exit(1);
      std::string v = "V" + std::to_string(i);
      SetText(b.GROUP_NAME, 30, "K" + std::to_string(10 + i % 30) + v);
      SetText(b.ALBUM_NAME, 30, v);
      SetText(b.NOTES, 160, v);
      a.Put();
      if (ErrorCode() != 0) _exit(2);
    }
    _exit(0);
  }
  AlbBuffer b{};
  auto f = NewAlb(b);
  int passes = 0, changed = 0, st = 0;
  bool writing = true;
  while (writing) {
    writing = waitpid(pid, &st, WNOHANG) == 0;
    f->SetOrder(2);
    std::string last;
    int count = 0;
    while (!f->Eof()) {
      f->Next();
      ASSERT_EQ(ErrorCode(), 0);
      std::string artist = Trim(b.GROUP_NAME, 30), name = Trim(b.ALBUM_NAME, 30), notes = Trim(b.NOTES, 160);
      if (name != "Old") {
        ++changed;
        ASSERT_EQ(notes, name);
        ASSERT_EQ(artist.substr(3), name);
      }
      ASSERT_LT(last, artist);
      last = artist;
      ++count;
    }
    EXPECT_GE(count, 1);
    ++passes;
  }
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_GT(changed, 0);
  EXPECT_GT(passes, 1);
  EXPECT_EQ(f->CheckIntegrity(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vox::store::test
