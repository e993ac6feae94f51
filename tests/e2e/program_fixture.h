// Fixture of the end-to-end tests that run the real program: a fresh catalogue
// folder for each test, removed afterwards, and the program started there the
// way `make run` starts it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include "e2e/harness.h"
#include "support/temp_dir.h"

namespace vox::test {

class ProgramE2E : public ::testing::Test {
 protected:

  // In the catalogue's folder, with the build folder (program and help file)
  // on PATH.
  SessionOptions Options() const {
    return {.cwd = dir_.string(),
            .env = {std::string("PATH=") + VOX_BINARY_DIR + ":/usr/bin:/bin"}};
  }

  // Sends keys and waits until the screen has settled.
  static void Keys(PtySession& s, std::initializer_list<std::string_view> ks) {
    for (auto k : ks) s.Send(k);
    ASSERT_TRUE(s.WaitStable());
  }

  TempDir tmp_{"voxe2e"};
  std::filesystem::path dir_ = tmp_.path();
};

}  // namespace vox::test
