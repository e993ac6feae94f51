// Shared helpers for the store tests: a fresh folder per test and recording
// buffers filled from readable values.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <filesystem>
#include <string>

#include "catalogue/files.h"
#include "platform/exit.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "store/hooks.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace vox::store::test {

using vox::test::SetText;
using vox::test::TempDir;
using vox::test::Trim;

inline void Fill(AlbBuffer& b, int16_t num, const std::string& artist, const std::string& album = "ALBUM",
                 char type = 'R', const std::string& notes = "") {
  b.TAPE_NUM = num;
  b.REC_TYPE[0] = type;
  SetText(b.GROUP_NAME, 30, artist);
  SetText(b.ALBUM_NAME, 30, album);
  SetText(b.ORDER_NUM, 12, "ORD" + std::to_string(num));
  b.YEAR_RELEA = 1990;
  b.REORDER[0] = 'N';
  SetText(b.NOTES, 160, notes);
}

// Records what the fatal hook shows, and restores the hooks afterwards.
struct HookRecorder {
  Hooks saved = GetHooks();
  std::vector<std::string> report;
  int fatal_calls = 0;
  int waiting_calls = 0;
  std::vector<std::pair<bool, std::string>> recovery;
  HookRecorder() {
    GetHooks().fatal = [this](const std::vector<std::string>& r) {
      report = r;
      ++fatal_calls;
    };
    GetHooks().waiting = [this] { ++waiting_calls; };
    GetHooks().recovery = [this](bool a, const std::string& n) { recovery.push_back({a, n}); };
  }
  ~HookRecorder() { GetHooks() = saved; }
};

class StoreTest : public ::testing::Test {
 protected:

  // A recording file on buffer b in the test folder, created and opened.
  std::unique_ptr<DataFile> NewAlb(AlbBuffer& b, Env* env = nullptr) {
    auto f = std::make_unique<DataFile>(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, env);
    f->Open();
    if (ErrorCode() == kFileNotFound) {
      f->Create();
      f->Open();
    }
    EXPECT_EQ(ErrorCode(), 0);
    return f;
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The test folder emptied, for the next run of a sweep.
  void FreshFolder() {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
  }

  TempDir tmp_{"voxstore"};
  std::string dir_ = tmp_.str();
};

}  // namespace vox::store::test
