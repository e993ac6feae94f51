// The help window: screens of the help file, shown over the current area.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/cp437.h"
#include "platform/keys.h"
#include "screen/facility.h"
#include "screen/internal/facility_impl.h"

namespace vox::screen {

namespace {

constexpr uint8_t kHelpAttr = 0x70;   // black on light grey
constexpr uint8_t kFrameAttr = 0x71;  // blue on light grey
constexpr int kMaxTextRows = 15;
constexpr int kMaxTextCols = 74;

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

// The lines of help screen 'name' (code page 437), or nothing when it is absent.
std::optional<std::vector<std::string>> ReadHelpScreen(const std::string& path,
                                                       const std::string& name) {
  // Returns nullopt when the file cannot be opened, so a file that exists but cannot be read gives
  // the same notice as a missing screen name.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool inside = false;
  std::vector<std::string> lines;
  const std::string want = Upper(name);
  // A line starting with '@' opens a screen named by the rest of the line, upper-cased and with
  // trailing blanks trimmed. Once the wanted screen is open, the next '@' line ends the read, so
  // only the first screen of that name is used.
  while (std::getline(in, line)) {
    line = TrimRight(line);
    if (!line.empty() && line[0] == '@') {
      if (inside) break;
      inside = Upper(TrimRight(line.substr(1))) == want;
      continue;
    }
    if (inside) {
      std::replace(line.begin(), line.end(), '\t', ' ');
      lines.push_back(platform::Utf8ToCp437(line));
    }
  }
  // An unmatched name gives nullopt, but a matched screen with no text gives an empty vector.
  // Trailing blank lines are dropped so they do not add rows to the window.
  if (!inside) return std::nullopt;
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

// A name that contains a slash is tried only as given. Otherwise the working directory comes
// first, then each PATH entry in order, with an empty entry meaning the current directory.
// Example: "VOX.HLP" with PATH "/bin::/opt" tries "VOX.HLP", "/bin/VOX.HLP", "./VOX.HLP", then
// "/opt/VOX.HLP".
std::string Facility::HelpFilePath() const {
  const std::string& file = impl_->help_file;
  if (file.find('/') != std::string::npos) return IsFile(file) ? file : std::string();
  if (IsFile(file)) return file;
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + file;
    if (IsFile(candidate)) return candidate;
  }
  return {};
}

void Facility::ShowHelp(const std::string& name) {
  Impl& m = *impl_;
  std::vector<std::string> lines;
  bool found = false;
  std::string path = HelpFilePath();
  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const std::string file = m.help_file.substr(m.help_file.find_last_of('/') + 1);
  if (path.empty()) {
    lines = {"The help file " + file + " was not found."};
  } else if (auto screen = ReadHelpScreen(path, name)) {
    lines = std::move(*screen);
    found = true;
    // An empty screen still gets one blank line, so the window has a text row.
    if (lines.empty()) lines.emplace_back();
  } else {
    lines = {"There is no help screen " + name + " in " + file + "."};
  }
  // The text area is at least 24 columns wide whatever the lines hold. Example: a longest line of
  // 10 gives text_cols 24 and w 28, which adds the frame and a blank column on each side.
  int text_cols = 24;
  for (auto& l : lines) {
    if (static_cast<int>(l.size()) > kMaxTextCols) l.resize(kMaxTextCols);
    text_cols = std::max(text_cols, static_cast<int>(l.size()));
  }
  // At most 15 text rows are shown, and longer screens are paged. The 2 added to h is for the top
  // and bottom frame lines.
  const int rows = std::min(kMaxTextRows, static_cast<int>(lines.size()));
  const int h = rows + 2, w = text_cols + 4;
  auto [top, left] = PlaceWindow(h, w, m.area);

  // The window is drawn straight into the model, so the whole model and cursor are copied here and
  // put back on exit, which removes the window.
  const platform::Cells saved = m.cells;
  const platform::Cursor saved_cursor = m.cursor;
  const int total = static_cast<int>(lines.size());
  const bool paged = total > rows;
  int first = 0;
  for (;;) {
    m.Fill(top, left, h, w, ' ', kHelpAttr);
    m.Frame(top, left, h, w, kFrameAttr);
    m.Write(top, left + (w - 6) / 2, " Help ", kFrameAttr);
    for (int i = 0; i < rows && first + i < total; ++i)
      m.Write(top + 1 + i, left + 2, lines[first + i], kHelpAttr);
    std::string hint = paged ? " PgUp PgDn  Esc " : " Esc ";
    m.Write(top + h - 1, left + w - 2 - static_cast<int>(hint.size()), hint, kFrameAttr);
    m.cursor.shape = platform::CursorShape::Hidden;
    // ReadRawKey is used rather than ReadFieldKey, so F1 closes this window instead of opening
    // help again, and the last key is left untouched.
    int k = m.ReadRawKey(*this);
    if (k == key::kEsc || k == key::kEnter || k == key::kF1 || k == key::kShiftF1) break;
    if (!found) break;  // the short notice closes on any key
    // PgDn stops where the last page is full. Example: with 20 lines and 15 rows, first goes from
    // 0 to 5, not to 15.
    if (k == key::kPgDn && paged && first + rows < total) {
      first = std::min(first + rows, total - rows);
    } else if (k == key::kPgUp && paged && first > 0) {
      first = std::max(0, first - rows);
    } else {
      m.con->Beep();
    }
  }
  m.cells = saved;
  m.cursor = saved_cursor;
}

}  // namespace vox::screen
