// Import and backup beside other stations: a forked station adds while an
// import runs; a crash or a failure at every change of an import leaves whole
// batches; a backup taken while a station imports holds whole operations.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "catalogue/check.h"
#include "catalogue/control.h"
#include "catalogue/files.h"
#include "support/crash_sweep.h"
#include "voxtool_fixture.h"

namespace vox::tool::test {
namespace {

const std::string kHeader = "number,type,artist,recording,order_number,year,reorder,notes\n";

std::string Rows(const std::string& prefix, int n) {
  std::string csv = kHeader;
  for (int i = 0; i < n; ++i) csv += ",R," + prefix + " " + std::to_string(i) + ",Name,,1990,N,note " + std::to_string(i) + "\n";
  return csv;
}

// Runs the import with its report thrown away.
int QuietImport(const std::string& dir, const ImportOptions& o, ImportSummary* sum = nullptr) {
  std::FILE* null = std::fopen("/dev/null", "w");
  int rc = RunImport(dir, o, null, sum);
  std::fclose(null);
  return rc;
}

// The numbers of the rows "<prefix> i" stored in dir, by i.
std::map<int, int16_t> Imported(const std::map<int16_t, Stored>& all, const std::string& prefix) {
  std::map<int, int16_t> out;
  for (const auto& [n, s] : all)
    if (s.artist.rfind(prefix + " ", 0) == 0) out[std::stoi(s.artist.substr(prefix.size() + 1))] = n;
  return out;
}

// The rows "Row i" of a catalogue hold whole batches only: the first k rows for
// k a multiple of the batch size, or all of them.
void ExpectWholeBatches(const std::map<int16_t, Stored>& all, int batch, int rows_in_file) {
  const auto rows = Imported(all, "Row");
  const int k = int(rows.size());
  EXPECT_TRUE(k % batch == 0 || k == rows_in_file) << k << " rows";
  for (int i = 0; i < k; ++i) EXPECT_EQ(rows.count(i), 1u) << "row " << i;
}

// Another station: a forked process that waits for Go(), then runs `body` and
// exits with its result.
class ForkedStation {
 public:
  explicit ForkedStation(const std::function<int()>& body) {
    if (pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char c;
      close(go_[1]);
      if (read(go_[0], &c, 1) != 1) _exit(3);
      _exit(body());
    }
    close(go_[0]);
  }
  ~ForkedStation() {
    if (go_[1] >= 0) close(go_[1]);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool Go() {
    const bool sent = write(go_[1], "g", 1) == 1;
    close(go_[1]);
    go_[1] = -1;
    return sent;
  }

 private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

class StationsTest : public VoxtoolTest {};

TEST_F(StationsTest, ImportWhileAnotherStationAddsLosesNothing) {
  CreateCatalogue(dir_);
  constexpr int kImported = 400, kAdded = 120;
  // Another station adds as the form does: the control value plus one, the
  // next free number when that is taken, then the control record raised.
  ForkedStation station([&] {
    AlbBuffer b{};
    CtlBuffer cb{};
    store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
    store::DataFile ctl(catalogue::CtlDecl(), cb.record(), nullptr, dir_);
    alb.Open();
    ctl.Open();
    for (int i = 0; i < kAdded; ++i) {
      ctl.Get(1);
      int32_t n = cb.TAPE_NUM + 1;
      for (;;) {
        b = Rec(int16_t(n), 'T', "Station " + std::to_string(i), "Added");
        alb.Add();
        if (store::ErrorCode() == 0) break;
        if (store::ErrorCode() != store::kDuplicateKey) return 1;
        n = catalogue::NextFreeNumber(catalogue::StoredNumbers(alb), n, cb.TAPE_NUM);
        if (n == 0) return 2;
      }
      catalogue::RaiseControl(ctl, cb.TAPE_NUM, n);
    }
    return 0;
  });
  ASSERT_TRUE(station.started());
  ImportOptions o;
  o.file = work_ + "/in.csv";
  o.batch_rows = 8;
  WriteFile(o.file, Rows("Import", kImported));
  ASSERT_TRUE(station.Go());
  ImportSummary sum;
  EXPECT_EQ(QuietImport(dir_, o, &sum), 0);
  int status = 0;
  ASSERT_EQ(waitpid(station.pid(), &status, 0), station.pid());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const auto all = ReadAll(dir_);
  EXPECT_EQ(sum.added, kImported);
  EXPECT_EQ(all.size(), size_t(kImported + kAdded));
  EXPECT_EQ(Imported(all, "Import").size(), size_t(kImported));
  EXPECT_EQ(Imported(all, "Station").size(), size_t(kAdded));
  EXPECT_EQ(Control(dir_), all.rbegin()->first);
  ExpectSound(dir_);
}

TEST_F(StationsTest, ACrashOrAFailureAtEveryChangeLeavesWholeBatches) {
  CreateCatalogue(dir_);
  Add(dir_, Rec(1, 'C', "Stored", "Before"));
  const std::string seed = work_ + "/seed";
  std::filesystem::copy(dir_, seed);
  constexpr int kRows = 7, kBatch = 3;
  ImportOptions o;
  o.file = work_ + "/in.csv";
  o.batch_rows = kBatch;
  WriteFile(o.file, Rows("Row", kRows));

  // The import with the fault at each of its changes in turn, each run on a copy
  // of the seeded catalogue; the last run, which the fault no longer reaches,
  // imports every row.
  store::test::HookRecorder quiet;  // the error reports of the failed runs
  vox::test::SweepFaults(
      "import", vox::test::CrashAndFailure(),
      [&](vox::test::FaultRun& r) {
        const std::string dir = work_ + "/run";
        std::filesystem::remove_all(dir);
        std::filesystem::copy(seed, dir);
        o.env = &r.env;
        r.Arm();
        const int rc = QuietImport(dir, o);
        const bool hit = r.Finish();
        SCOPED_TRACE(r.where());
        ExpectSound(dir);
        const auto all = ReadAll(dir);
        ExpectWholeBatches(all, kBatch, kRows);
        EXPECT_EQ(all.count(1), 1u);
        // The control record may lag behind the last batch (the station died
        // before raising it): not damage, and the next start raises it.
        const catalogue::CatalogueCheck c = catalogue::CheckCatalogue(dir);
        EXPECT_TRUE(c.sound()) << testing::PrintToString(c.numbers);
        CreateCatalogue(dir);
        EXPECT_EQ(Control(dir), all.rbegin()->first);
        EXPECT_TRUE(catalogue::CheckCatalogue(dir).notes.empty());
        if (!hit) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(Imported(all, "Row").size(), size_t(kRows));
        }
      },
      /*min_changes=*/3 * 3 + 1);  // three batches and three raises of the control record, at least
}

TEST_F(StationsTest, BackupWhileAStationImportsCopiesWholeBatches) {
  CreateCatalogue(dir_);
  constexpr int kRows = 120, kBatch = 6;
  ImportOptions o;
  o.file = work_ + "/in.csv";
  o.batch_rows = kBatch;
  WriteFile(o.file, Rows("Row", kRows));
  ForkedStation station([&] { return QuietImport(dir_, o); });
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(station.Go());
  // Copies a few times while the import runs (each copy holds the locks for a
  // moment), and once after it.
  int copies = 0, partial = 0, status = 0;
  bool running = true;
  while (running) {
    running = waitpid(station.pid(), &status, WNOHANG) == 0;
    if (running && copies > 0) usleep(copies < 6 ? 30000 : 200000);
    const std::string copy = work_ + "/copy" + std::to_string(copies++);
    std::string error;
    ASSERT_TRUE(RunBackup(dir_, copy, &error)) << error;
    SCOPED_TRACE(copy);
    ExpectSound(copy);
    const auto all = ReadAll(copy);
    ExpectWholeBatches(all, kBatch, kRows);
    for (const auto& [n, s] : all) EXPECT_EQ(s.notes.substr(0, 5), "note ") << n;
    const int k = int(Imported(all, "Row").size());
    partial += k > 0 && k < kRows;
    // The control record is raised while the batch's lock is held, so a copy
    // never holds a batch without it.
    if (!all.empty()) {
      EXPECT_GE(Control(copy), all.rbegin()->first);
    }
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  RecordProperty("copies during the import", partial);
}

TEST_F(StationsTest, BackupIsRefusedOverACatalogueAndWithoutOne) {
  std::string error;
  EXPECT_FALSE(RunBackup(dir_, work_ + "/copy", &error));
  EXPECT_NE(error.find("no catalogue"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(work_ + "/copy"));

  CreateCatalogue(dir_);
  Add(dir_, Rec(3, 'V', "Someone", "Something", "", 0, 'N', "notes"));
  const std::string target = work_ + "/copy";
  std::string dir = dir_, t = target;
  char* argv[] = {const_cast<char*>("backup"), t.data()};
  EXPECT_EQ(Backup(dir, 2, argv), 0);
  EXPECT_EQ(Export(target), Export(dir_));
  EXPECT_EQ(Control(target), 3);
  EXPECT_EQ(Backup(dir, 2, argv), 2);  // the target holds a catalogue now
  EXPECT_FALSE(RunBackup(dir_, dir_, &error));
  EXPECT_NE(error.find("already holds a catalogue"), std::string::npos) << error;
}

}  // namespace
}  // namespace vox::tool::test
