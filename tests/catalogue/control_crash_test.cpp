// The add of a recording as the form makes it (the recording stored, then the
// control record raised while the recording file is still locked), with a
// crash, a failure or a power loss at each of its changes in turn: the
// catalogue then checks sound, and the next start brings the control record up
// to the highest number stored, so that numbers carry on.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/check.h"
#include "catalogue/control.h"
#include "catalogue/files.h"
#include "store/store_fixture.h"
#include "support/crash_sweep.h"

namespace vox::catalogue {
namespace {

using store::DataFile;
using store::test::Fill;

class ControlCrashTest : public store::test::StoreTest {
 protected:
  // The start: both sets opened (created when missing) and the control record
  // made good. Returns the control record.
  int32_t Start(store::Env* env = nullptr) {
    AlbBuffer b{};
    CtlBuffer c{};
    DataFile alb(AlbDecl(), b.record(), b.NOTES, dir_, env);
    DataFile ctl(CtlDecl(), c.record(), nullptr, dir_, env);
    for (DataFile* f : {&alb, &ctl}) {
      f->Open();
      if (store::ErrorCode() == store::kFileNotFound) {
        f->Create();
        f->Open();
      }
    }
    EnsureControlRecord(ctl);
    ctl.Get(1);
    return store::ErrorCode() == 0 ? c.TAPE_NUM : -1;
  }

  // The form's add of recording n.
  void AddAsTheFormDoes(store::Env* env, int16_t n) {
    AlbBuffer b{};
    CtlBuffer c{};
    DataFile alb(AlbDecl(), b.record(), b.NOTES, dir_, env);
    DataFile ctl(CtlDecl(), c.record(), nullptr, dir_, env);
    alb.Open();
    ctl.Open();
    Fill(b, n, "Added");
    alb.Add([&] { RaiseControl(ctl, c.TAPE_NUM, n); });
  }

  int32_t Highest() {
    int32_t highest = 0;
    store::CheckIntegrity(AlbDecl(), dir_, nullptr, [&](int32_t, const uint8_t* r) {
      int16_t n;
      std::memcpy(&n, r, 2);
      highest = std::max<int32_t>(highest, n);
    });
    return highest;
  }
};

TEST_F(ControlCrashTest, AnAddStoppedAnywhereChecksSoundAndTheNextStartRaisesTheControlRecord) {
  store::test::HookRecorder quiet;
  std::vector<vox::test::Fault> faults = vox::test::CrashAndFailure();
  for (const auto& f : vox::test::PowerLosses()) faults.push_back(f);
  vox::test::SweepFaults("form add", faults, [&](vox::test::FaultRun& r) {
    FreshFolder();
    Start();
    AddAsTheFormDoes(nullptr, 1);
    r.Arm();
    try {
      AddAsTheFormDoes(&r.env, 4);
    } catch (const ProgramExit&) {
    }
    r.Finish();
    SCOPED_TRACE(r.where());
    const CatalogueCheck c = CheckCatalogue(dir_);
    EXPECT_TRUE(c.sound()) << testing::PrintToString(c.recordings) << testing::PrintToString(c.control)
                           << testing::PrintToString(c.numbers);
    const int32_t highest = Highest();
    EXPECT_TRUE(highest == 1 || highest == 4) << highest;
    EXPECT_EQ(Start(), highest);
    EXPECT_TRUE(CheckCatalogue(dir_).notes.empty());
  });
}

}  // namespace
}  // namespace vox::catalogue
