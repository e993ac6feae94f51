// The lists read from a real recording file, in the order of ALB:GRP_KEY.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "catalogue/files.h"
#include "list_fixture.h"
#include "lists/procedures.h"
#include "store/file.h"
#include "support/temp_dir.h"

namespace vox::lists::testing {
namespace {

namespace fs = std::filesystem;

class StoreListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vox-lists", test::TempDir::Enter::kYes);
    world_ = std::make_unique<ListWorld>();
    SetRecordSource(nullptr);  // the recording file itself
    catalogue::AlbFile().Create();
    catalogue::AlbFile().Close();
    catalogue::AlbFile().Open();
    ASSERT_EQ(store::ErrorCode(), 0);
  }
  void TearDown() override {
    catalogue::AlbFile().Close();
    world_.reset();
    tmp_.reset();
  }
  void Add(const AlbBuffer& r) {
    ALB = r;
    catalogue::AlbFile().Add();
    ASSERT_EQ(store::ErrorCode(), 0);
  }
  // The recording numbers of the detail lines, in printed order.
  std::vector<int> Printed() {
    std::vector<int> nums;
    for (const auto& op : world_->capture.ops)
      if (op.size() == 112 || op.size() == 111) nums.push_back(std::stoi(op.substr(0, 4)));
    return nums;
  }

  std::optional<test::TempDir> tmp_;
  std::unique_ptr<ListWorld> world_;
};

TEST_F(StoreListTest, MasterListInArtistOrderWithoutRegardToCase) {
  Add(Rec(7, 'R', "abba", "", "", 1977, 'N'));
  Add(Rec(3, 'T', "ABBA", "", "", 1976, 'Y'));
  Add(Rec(2, 'C', "Zed", "", "", 1990, 'N'));
  Add(Rec(5, 'V', "", "", "", 0, 'Y'));
  Add(Rec(9, 'R', "Abba", "", "", 1979, 'y'));
  PRT_ALL();
  // The blank artist first; the three spellings of one artist together, by number.
  EXPECT_EQ(Printed(), (std::vector<int>{5, 3, 7, 9, 2}));
  // Each name as stored.
  const std::string bytes = world_->capture.bytes();
  EXPECT_NE(bytes.find("   7      R    abba  "), std::string::npos);

  world_->capture.ops.clear();
  PRT_REORD();
  EXPECT_EQ(Printed(), (std::vector<int>{5, 3}));
}

TEST_F(StoreListTest, AnEmptyFilePrintsOnePage) {
  PRT_ALL();
  EXPECT_EQ(world_->capture.bytes(), "\r" + MasterHeader("", "") + "\r" + PageEnd(59, "  1"));
}

}  // namespace
}  // namespace vox::lists::testing
