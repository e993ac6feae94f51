// The recording form, the notes editor and the type chooser driven by a
// scripted keyboard over a real store in a temporary folder. Another station is
// a forked process with handles of its own on the same files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/control.h"
#include "catalogue/files.h"
#include "maintenance/procedures.h"
#include "platform/keys.h"
#include "screen/facility.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "support/fake_console.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace vox::formtest {

namespace fs = std::filesystem;

// A scripted keyboard that can run something (another station's work) just
// before a given key read (counted from 0).
class Console : public test::FakeConsole {
 public:
  int ReadKey() override {
    const int index = reads_++;
    auto it = before_read.find(index);
    if (it != before_read.end()) it->second();
    return FakeConsole::ReadKey();
  }
  std::map<int, std::function<void()>> before_read;

 private:
  int reads_ = 0;
};

using test::SetText;
using test::Trim;

struct Rec {
  int16_t num = 0;
  char type = 'R';
  std::string artist, album, order;
  int16_t year = 0;
  char reorder = ' ';
  std::string notes;
  bool operator==(const Rec&) const = default;
};

inline void ToBuffer(const Rec& r, AlbBuffer& b) {
  b.TAPE_NUM = r.num;
  b.REC_TYPE[0] = r.type;
  SetText(b.GROUP_NAME, 30, r.artist);
  SetText(b.ALBUM_NAME, 30, r.album);
  SetText(b.ORDER_NUM, 12, r.order);
  b.YEAR_RELEA = r.year;
  b.REORDER[0] = r.reorder;
  SetText(b.NOTES, 160, r.notes);
}
inline Rec FromBuffer(const AlbBuffer& b) {
  return {b.TAPE_NUM,         b.REC_TYPE[0], Trim(b.GROUP_NAME, 30), Trim(b.ALBUM_NAME, 30),
          Trim(b.ORDER_NUM, 12), b.YEAR_RELEA, b.REORDER[0],         Trim(b.NOTES, 160)};
}
inline std::ostream& operator<<(std::ostream& o, const Rec& r) {
  return o << "{" << r.num << " " << r.type << " '" << r.artist << "' '" << r.album << "' '" << r.order
           << "' " << r.year << " '" << r.reorder << "' notes '" << r.notes << "'}";
}

// What a station sees in the folder, read through handles of its own.
struct Station {
  AlbBuffer b{};
  CtlBuffer c{};
  store::DataFile alb{catalogue::AlbDecl(), b.record(), b.NOTES, "."};
  store::DataFile ctl{catalogue::CtlDecl(), c.record(), nullptr, "."};
  Station() {
    alb.Open();
    ctl.Open();
  }
  ~Station() {
    alb.Close();
    ctl.Close();
  }
  std::vector<Rec> All() {  // in recording-number order
    std::vector<Rec> out;
    alb.SetOrder(1);
    while (!alb.Eof()) {
      alb.Next();
      if (store::ErrorCode() != 0) break;
      out.push_back(FromBuffer(b));
    }
    return out;
  }
  int32_t Control() {
    ctl.Get(1);
    return store::ErrorCode() == 0 ? c.TAPE_NUM : -1;
  }
  void SetControl(int32_t n) {
    ctl.Get(1);
    c.TAPE_NUM = n;
    ctl.Put();
  }
  // Reads the recording with this recording number; false when there is none.
  bool Find(int16_t num) {
    alb.SetOrder(0);
    while (!alb.Eof()) {
      alb.Next();
      if (store::ErrorCode() != 0) return false;
      if (b.TAPE_NUM == num) return true;
    }
    return false;
  }
};

// Runs 'work' in another process (another station) and waits for it; the
// child's exit status is 0 when 'work' returned true.
inline bool OtherStation(const std::function<bool()>& work) {
  ::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 3;
    try {
      rc = work() ? 0 : 1;
    } catch (...) {
      rc = 2;
    }
    ::_exit(rc);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vox_form", test::TempDir::Enter::kYes);
    dir_ = tmp_->path();
    ResetGlobals();
    for (store::DataFile* f : {&catalogue::AlbFile(), &catalogue::CtlFile()}) {  // as start-up does
      f->Create();
      ASSERT_EQ(store::ErrorCode(), 0);
      f->Close();
      f->Open();
      ASSERT_EQ(store::ErrorCode(), 0);
    }
    catalogue::EnsureControlRecord();
    std::memset(&ALB, 0, sizeof ALB);
    CTL.TAPE_NUM = 0;
    facility_ = std::make_unique<screen::Facility>(&con_);
    screen::SetFacility(facility_.get());
    con_.KeepScreensAtReads(true);
  }

  void TearDown() override {
    screen::SetFacility(nullptr);
    facility_.reset();
    catalogue::AlbFile().Close();
    catalogue::CtlFile().Close();
    tmp_.reset();
  }

  // Stores a recording through the program's file; returns its record number.
  int32_t Store(const Rec& r) {
    ToBuffer(r, ALB);
    catalogue::AlbFile().Add();
    EXPECT_EQ(store::ErrorCode(), 0) << store::ErrorText();
    return catalogue::AlbFile().Pointer();
  }

  // As the list hands a recording to the form: read by its record number.
  void Load(int32_t record_number) {
    catalogue::AlbFile().Get(record_number);
    ASSERT_EQ(store::ErrorCode(), 0);
  }
  void Cleared() { catalogue::AlbFile().Clear(); }

  // Runs a procedure over the scripted keys; every key must be used.
  void Run(void (*procedure)(), std::initializer_list<int> keys = {}) {
    con_.Keys(keys);
    try {
      procedure();
    } catch (const test::ScriptEnded&) {
      ADD_FAILURE() << "the procedure waited for more keys";
    }
    EXPECT_EQ(con_.remaining(), 0u) << "keys left over";
  }

  const platform::Cells& Screen(size_t read) {
    const auto& s = con_.screens_at_reads();
    if (read >= s.size()) {
      ADD_FAILURE() << "no key read " << read;
      return con_.cells();
    }
    return s[read];
  }
  int Reads() const { return static_cast<int>(con_.screens_at_reads().size()); }

  // A patterned screen under the windows, so that transparent and shadow
  // areas show what they keep.
  void Backdrop() {
    auto& f = screen::SF();
    for (int r = 1; r <= 25; ++r) {
      std::string row;
      for (int c = 1; c <= 80; ++c) row += static_cast<char>('a' + (r * 7 + c) % 26);
      f.PutText(r, 1, row, static_cast<uint8_t>(0x20 + (r % 8)));
    }
  }

  Console con_;
  std::unique_ptr<screen::Facility> facility_;
  std::optional<test::TempDir> tmp_;
  fs::path dir_;
};

inline std::vector<int> Chars(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace vox::formtest
