// FIND: any recording by any word. The results follow every key typed, over
// all types, in the recording list's order; Enter and Del hand the recording
// under the bar to the form, Ctrl+P prints what was found.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "catalogue/find.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "maintenance/find_screen.h"
#include "maintenance/list_frame.h"
#include "maintenance/procedures.h"
#include "platform/keys.h"
#include "screen/description.h"
#include "screen/facility.h"
#include "store/file.h"

namespace vox {

namespace maintenance {
namespace {
FindCalls g_find_calls;
catalogue::FindIndex g_index;  // kept between calls: read again only after a change
}  // namespace

FindCalls& FindProcCalls() { return g_find_calls; }
void ResetFindCalls() { g_find_calls = FindCalls{}; }
catalogue::FindIndex& FindScreenIndex() { return g_index; }
void ForgetFindIndex() { g_index = catalogue::FindIndex{}; }

}  // namespace maintenance

namespace {

using namespace vox::screen;
using maintenance::kListEdge;
using maintenance::kListFill;

constexpr uint8_t kNear = 0x5B;      // light cyan on magenta: the near misses
constexpr uint8_t kKeysLine = 0x5E;  // yellow on magenta
constexpr uint8_t kError = 0x4F;     // bright white on red
constexpr uint8_t kQueryAttr = 0x30; // black on cyan

constexpr int kTop = 8;     // screen row of result row 1
constexpr int kRows = 15;
constexpr int kLeft = 3;    // the bar: columns 3 to 78
constexpr int kWidth = 76;
constexpr int kQueryRow = 4;
constexpr int kQueryCol = 10;
constexpr int kQueryLen = 68;  // columns 10 to 77

class FindScreen;

// The one field of the screen: the query typed and the bar over the results.
class FindField : public CustomField {
 public:
  explicit FindField(FindScreen& s) : s_(s) {}
  Completion Edit(Facility& f, int field_number) override;

 private:
  FindScreen& s_;
};

class FindScreen {
 public:
  FindScreen();
  void Run();

 private:
  friend class FindField;

  void Search(int32_t keep_record);  // the results afresh, the bar on keep_record where found
  void Draw();
  void DrawKeysLine();
  void Move(int key);
  void CallForm(int16_t action);
  void Print();
  bool Refresh();
  int32_t BarRecord() const {
    return bar_ < results_.size() ? Index().Record(results_[bar_]) : 0;
  }
  static catalogue::FindIndex& Index() { return maintenance::FindScreenIndex(); }

  FindField field_{*this};
  ScreenDesc desc_;
  std::string query_;             // code page 437, as typed
  std::string error_;             // why the query cannot be read
  std::vector<int32_t> results_;  // index positions: matches, then near misses
  size_t exact_ = 0;              // how many of them match exactly
  size_t top_ = 0;                // result shown on row 1
  size_t bar_ = 0;                // result under the bar
};

FindScreen::FindScreen() {
  desc_.window = {25, 80, 1, 1, kListFill, "FIND_H", false};
  auto& el = desc_.elements;
  maintenance::AppendListFrame(el);
  el.push_back(Text(2, 29, "VOXMERIL Find Recordings", kListFill));
  el.push_back(Text(4, 4, "Find:", kListFill));
  el.push_back(Text(6, 3,
                    "Tape# T Artist Name" + std::string(20, ' ') + "Recording Name" +
                        std::string(17, ' ') + "Year R",
                    kListFill));
  el.push_back(PassField(kQueryRow, kQueryCol));
  el.push_back(PointField(kTop, kLeft, kRows, kWidth, kListFill, kListEdge, &field_));
}

bool FindScreen::Refresh() { return Index().Refresh(catalogue::AlbFile(), ALB); }

void FindScreen::Search(int32_t keep_record) {
  const catalogue::FindQuery q = catalogue::ParseQuery(query_);
  error_ = q.error;
  results_.clear();
  exact_ = 0;
  if (q.ok()) {
    catalogue::FindResults r = Index().Search(q);
    exact_ = r.exact.size();
    results_ = std::move(r.exact);
    results_.insert(results_.end(), r.near.begin(), r.near.end());
  }
  // The bar stays on its recording where that is still found; else on the
  // place it had, within the results.
  size_t at = bar_;
  if (keep_record != 0) {
    for (size_t i = 0; i < results_.size(); ++i)
      if (Index().Record(results_[i]) == keep_record) at = i;
  }
  bar_ = results_.empty() ? 0 : std::min(at, results_.size() - 1);
  if (bar_ < top_) top_ = bar_;
  if (bar_ >= top_ + kRows) top_ = bar_ - (kRows - 1);
  // A full page where there are results enough.
  if (results_.size() >= kRows && top_ > results_.size() - kRows) top_ = results_.size() - kRows;
  if (results_.size() < kRows) top_ = 0;
}

void FindScreen::Draw() {
  Facility& f = SF();
  f.PutText(kQueryRow, kQueryCol, std::string(kQueryLen, ' '), kQueryAttr);
  f.PutText(kQueryRow, kQueryCol, query_, kQueryAttr);
  store::DataFile& file = catalogue::AlbFile();
  for (int r = 0; r < kRows; ++r) {
    const int row = kTop + r;
    const size_t i = top_ + size_t(r);
    f.PutText(row, kLeft, std::string(kWidth, ' '), kListFill);
    if (i >= results_.size()) continue;
    file.Get(Index().Record(results_[i]));
    if (store::ErrorCode() != 0) continue;  // gone meanwhile: the next key reads afresh
    const uint8_t a = i < exact_ ? kListFill : kNear;
    std::string line(size_t(kWidth), ' ');
    const std::string num = FormatNumber(ALB.TAPE_NUM, 5);
    line.replace(0, num.size(), num);
    line[6] = ALB.REC_TYPE[0];
    line.replace(8, 30, ALB.GROUP_NAME, 30);
    line.replace(39, 30, ALB.ALBUM_NAME, 30);
    if (ALB.YEAR_RELEA != 0) {
      const std::string year = FormatNumber(ALB.YEAR_RELEA, 4);
      line.replace(70, 4, year.substr(year.size() - 4));
    }
    line[75] = ALB.REORDER[0];
    f.PutText(row, kLeft, line, a);
  }
  file.Clear();
  DrawKeysLine();
}

void FindScreen::DrawKeysLine() {
  Facility& f = SF();
  std::string text;
  uint8_t a = kKeysLine;
  if (!error_.empty()) {
    text = error_;
    a = kError;
  } else {
    const size_t near = results_.size() - exact_;
    text = results_.empty() ? "Nothing found" : std::to_string(exact_) + " found";
    if (near) text += ", " + std::to_string(near) + " near";
    text += "  [ENTER] Edit [DEL] Delete [CTRL+P] Print [ESC] Back";
  }
  text.resize(kWidth, ' ');
  f.PutText(24, kLeft, text, a);
}

void FindScreen::Move(int k) {
  if (results_.empty()) return;
  const size_t last = results_.size() - 1;
  switch (k) {
    case key::kDown: bar_ = std::min(bar_ + 1, last); break;
    case key::kUp: bar_ = bar_ > 0 ? bar_ - 1 : 0; break;
    case key::kPgDn:
      bar_ = std::min(bar_ + kRows, last);
      top_ = std::min(top_ + kRows, results_.size() >= kRows ? results_.size() - kRows : 0);
      break;
    case key::kPgUp:
      bar_ = bar_ >= kRows ? bar_ - kRows : 0;
      top_ = top_ >= kRows ? top_ - kRows : 0;
      break;
    case key::kHome: bar_ = 0; break;
    case key::kEnd: bar_ = last; break;
    default: break;
  }
  if (bar_ < top_) top_ = bar_;
  if (bar_ >= top_ + kRows) top_ = bar_ - (kRows - 1);
}

// The form on the recording under the bar, as the recording list calls it: the
// buffers hold the recording as stored, ACTION the request; SELECTED_TYPE is
// the recording's own type while the form is open.
void FindScreen::CallForm(int16_t action) {
  const int32_t record = BarRecord();
  if (record == 0) {
    SF().Beep();
    return;
  }
  store::DataFile& file = catalogue::AlbFile();
  file.Get(record);
  if (store::ErrorCode() != 0) {
    // Deleted at another station: read afresh instead of opening the form.
    Refresh();
    Search(record);
    return;
  }
  const int16_t saved_action = ACTION;
  const char saved_type = SELECTED_TYPE[0];
  SELECTED_TYPE[0] = ALB.REC_TYPE[0];
  ACTION = action;
  maintenance::FindProcCalls().alb_form();
  ACTION = saved_action;
  SELECTED_TYPE[0] = saved_type;
  Refresh();
  Search(record);
}

void FindScreen::Print() {
  if (!error_.empty()) {  // row 24 says why there is nothing to print
    SF().Beep();
    return;
  }
  std::vector<int32_t> records;
  records.reserve(results_.size());
  for (int32_t p : results_) records.push_back(Index().Record(p));
  std::string title = "Found: ";
  title.append(query_);
  if (const auto print = maintenance::FindProcCalls().print_found) {
    print(title, records);
  } else {
    SF().Beep();
  }
}

void FindScreen::Run() {
  Facility& f = SF();
  Facility::Scope scope(f);
  f.OpenScreen(desc_);
  Refresh();
  Search(0);
  for (;;) {
    f.Alert();
    f.Alert(key::kCtrlEsc);
    f.Alert(key::kCtrlEnter);
    f.InputStep();
    std::memset(MESSAGE, ' ', sizeof MESSAGE);
    const int k = f.LastKey();
    if (k == key::kCtrlEsc) break;
    if (f.LastField() == 1) {
      if (k == key::kEsc) break;
      continue;
    }
    switch (k) {
      case key::kEnter: CallForm(catalogue::kChange); break;
      case key::kDel: CallForm(catalogue::kDelete); break;
      case key::Ctrl('p'): Print(); break;
      default: break;  // Ctrl+Enter: nothing
    }
  }
}

Completion FindField::Edit(Facility& f, int /*field_number*/) {
  FindScreen& s = s_;
  for (;;) {
    s.Draw();
    const int row = kTop + int(s.bar_ - s.top_);
    const bool bar = !s.results_.empty();
    if (bar) f.PutAttr(row, kLeft, kWidth, kListEdge);
    f.SetCursor(kQueryRow, kQueryCol + int(std::min<size_t>(s.query_.size(), kQueryLen - 1)));
    const int k = f.ReadFieldKey();
    // Another station's change shows at this key.
    const int32_t keep = s.BarRecord();
    const bool reread = s.Refresh();
    if (f.IsAlert(k)) return Completion::Alert;
    switch (k) {
      case key::kEsc:
        return Completion::Backward;
      case key::kEnter:
      case key::kDel:
      case key::Ctrl('p'):
        if (reread) s.Search(keep);
        return Completion::Forward;
      case key::kBackspace:
        if (s.query_.empty()) {
          f.Beep();
          break;
        }
        s.query_.pop_back();
        s.Search(keep);
        continue;
      case key::kUp:
      case key::kDown:
      case key::kPgUp:
      case key::kPgDn:
      case key::kHome:
      case key::kEnd:
        if (reread) s.Search(keep);
        s.Move(k);
        continue;
      default:
        if (k >= 32 && k <= 255 && s.query_.size() < size_t(kQueryLen)) {
          s.query_ += char(k);
          s.bar_ = 0;
          s.top_ = 0;
          s.Search(0);
          continue;
        }
        f.Beep();
        break;
    }
    if (reread) s.Search(keep);
  }
}

}  // namespace

void FIND() {
  FindScreen screen;
  screen.Run();
}

}  // namespace vox
