// The lists read from a real recording file, in the order of ALB:GRP_KEY.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "catalogue/files.h"
#include "list_fixture.h"
#include "lists/procedures.h"
#include "lists/report.h"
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

// The found list: the recordings given, in their order, in the master list's
// layout under the query's title; one deleted meanwhile is left out.
TEST_F(StoreListTest, FoundListPrintsTheGivenRecordingsInTheirOrderUnderItsTitle) {
  Add(Rec(7, 'R', "abba", "", "", 1977, 'N'));
  const int32_t seven = catalogue::AlbFile().Pointer();
  Add(Rec(3, 'T', "Zed", "", "", 1976, 'Y'));
  const int32_t three = catalogue::AlbFile().Pointer();
  Add(Rec(2, 'C', "Gone", "", "", 1990, 'N'));
  const int32_t two = catalogue::AlbFile().Pointer();
  catalogue::AlbFile().Delete();
  ASSERT_EQ(store::ErrorCode(), 0);
  PrintFound("Found: year:1970-1979", {three, two, seven});
  EXPECT_EQ(Printed(), (std::vector<int>{3, 7}));
  const std::string bytes = world_->capture.bytes();
  const std::string master = MasterHeader("", "");
  // The master list's header with the title in its place.
  std::string header = master;
  header.replace(header.find("Recording Master List"), 21, "Found: year:1970-1979");
  EXPECT_EQ(bytes.substr(0, 2 + header.find('\n')), "\r" + header.substr(0, header.find('\n') + 1));
  EXPECT_EQ(bytes.find("Recording Master List"), std::string::npos);

  // A title too long for its place moves left, and is cut at the page's edge.
  world_->capture.ops.clear();
  PrintFound("Found: " + std::string(200, 'x'), {seven});
  const std::string long_bytes = world_->capture.bytes();
  EXPECT_EQ(long_bytes.substr(0, 2 + 132), "\r\x0F" "Found: " + std::string(125, 'x'));
  // The other lists keep their own titles.
  world_->capture.ops.clear();
  PRT_ALL();
  EXPECT_NE(world_->capture.bytes().find("Recording Master List"), std::string::npos);
}

}  // namespace
}  // namespace vox::lists::testing
