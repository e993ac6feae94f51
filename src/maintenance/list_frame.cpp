/*
 * Appends the list frame to a screen description, one Text element per line and one Repeated
 * element per set of recurring rows; the half-block rows repeat the side rows' row sets one column
 * further in.
 */
#include "maintenance/list_frame.h"

namespace vox::maintenance {
namespace {

// With n = 78 a line is 80 characters wide.
std::string Line(char left, char mid, int n, char right) {
  return std::string(1, left) + std::string(n, mid) + std::string(1, right);
}

}  // namespace

void AppendListFrame(std::vector<screen::Element>& el) {
  using screen::Repeated;
  using screen::Text;
  const std::string side = Line('\xBA', '\0', 78, '\xBA');
  const std::string halves = Line('\xDE', '\0', 76, '\xDD');
  el.push_back(Text(1, 1, Line('\xC9', '\xCD', 78, '\xBB'), kListFrame));
  el.push_back(Repeated(Text(2, 1, side, kListFrame), 3, 1, 2));  // rows 2, 4, 6
  el.push_back(Repeated(Text(8, 1, side, kListFrame), 15));       // rows 8-22
  el.push_back(Text(24, 1, side, kListFrame));
  el.push_back(Repeated(Text(3, 1, Line('\xC7', '\xC4', 78, '\xB6'), kListFrame), 2, 1, 2));   // 3, 5
  el.push_back(Repeated(Text(7, 1, Line('\xCC', '\xCD', 78, '\xB9'), kListFrame), 2, 1, 16));  // 7, 23
  el.push_back(Text(25, 1, Line('\xC8', '\xCD', 78, '\xBC'), kListFrame));
  // 1 + 76 + 1 characters from column 2 fill columns 2 to 79, inside the sides at columns 1 and
  // 80.
  el.push_back(Repeated(Text(2, 2, halves, kListEdge), 3, 1, 2));
  el.push_back(Repeated(Text(8, 2, halves, kListEdge), 15));
  el.push_back(Text(24, 2, halves, kListEdge));
}

}  // namespace vox::maintenance
