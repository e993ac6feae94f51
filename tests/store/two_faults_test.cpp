// Two faults at once: a station stops while it applies a change (the busy mark
// in the data file's header, the change's journal entry whole), and then a byte
// of that entry is damaged. The change can be neither completed nor told undone:
// the open refuses and changes nothing, the check says which records may have
// lost the change or hold half of it, and the repair gives it up and leaves a
// sound catalogue whose keys agree with its records.
#include <fstream>

#include "catalogue/files.h"
#include "store/internal/format.h"
#include "store_fixture.h"
#include "support/crash_sweep.h"

namespace vox::store::test {
namespace {

using vox::test::FaultRun;
using vox::test::FileText;

class TwoFaultsTest : public StoreTest {
 protected:
  void Seed() {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int i = 1; i <= 4; ++i) {
      Fill(b, int16_t(i), "Artist " + std::to_string(i), "Album", 'R', "old notes");
      f->Add();
    }
  }

  // The change: recording 2 gets a new artist (a key moves) and new notes.
  static void Change(DataFile& f, AlbBuffer& b) {
    f.Get(2);
    Fill(b, 2, "Changed", "Album", 'R', "new notes");
    f.Put();
  }

  // Whether the lines (a report's, broken to fit its window) say what.
  static bool Says(const std::vector<std::string>& lines, const std::string& what) {
    std::string all;
    for (const auto& l : lines) all += l + " ";
    return all.find(what) != std::string::npos;
  }
};

TEST_F(TwoFaultsTest, ADamagedEntryOfAnInterruptedChangeIsReportedNeverHalfApplied) {
  int two_faults = 0;
  vox::test::SweepFaults("change", {vox::test::Fault{}}, [&](FaultRun& r) {
    FreshFolder();
    Seed();
    {
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &r.env);
      f.Open();
      r.Arm();
      try {
        Change(f, b);
      } catch (const ProgramExit&) {
      }
    }
    r.Finish();
    std::string dat = FileText(Path("VOXMERIL.DAT"));
    fmt::DatHeader h;
    std::memcpy(&h, dat.data(), sizeof h);
    std::string jnl = FileText(Path("VOXMERIL.JNL"));
    fmt::EntryHeader eh{};
    if (!(h.flags & fmt::kBusy) || h.jend + sizeof eh > jnl.size()) return;
    std::memcpy(&eh, jnl.data() + h.jend, sizeof eh);
    if (eh.magic != fmt::kEntryMagic || eh.seq != h.seq + 1 || h.jend + eh.total_len > jnl.size())
      return;
    uint64_t sum;
    const auto* entry = reinterpret_cast<const uint8_t*>(jnl.data() + h.jend);
    std::memcpy(&sum, entry + eh.total_len - 8, 8);
    if (sum != fmt::Hash64(entry, eh.total_len - 8))
      return;  // stopped before the entry was whole: the files were not touched
    SCOPED_TRACE(r.where());
    ++two_faults;
    // A byte inside the images, past the entry's own header and the first write's.
    jnl[h.jend + sizeof eh + sizeof(fmt::WriteHeader) + 20] ^= 0x10;
    std::ofstream(Path("VOXMERIL.JNL"), std::ios::binary) << jnl;
    const std::string damaged_dat = FileText(Path("VOXMERIL.DAT"));

    const auto problems = CheckIntegrity(catalogue::AlbDecl(), dir_);
    EXPECT_TRUE(Says(problems, "record 2 (record, notes and keys) may be lost or half made"))
        << testing::PrintToString(problems);

    {
      HookRecorder hooks;
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      EXPECT_THROW(f.Open(), ProgramExit);
      EXPECT_TRUE(Says(hooks.report, "may be lost or half made")) << testing::PrintToString(hooks.report);
    }
    EXPECT_TRUE(FileText(Path("VOXMERIL.DAT")) == damaged_dat) << "the open changed the data file";

    std::vector<std::string> did;
    {
      HookRecorder hooks;
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      EXPECT_NO_THROW(did = f.Repair()) << testing::PrintToString(hooks.report);
    }
    EXPECT_TRUE(Says(did, "given up")) << testing::PrintToString(did);
    EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
  });
  EXPECT_GT(two_faults, 0);
  RecordProperty("two-fault cases", two_faults);
}

}  // namespace
}  // namespace vox::store::test
