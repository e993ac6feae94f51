// EDAD_ALB, the recording list: pick a type, browse its recordings by artist,
// find an artist by typing, and hand a recording to the form for an add,
// change or delete.
#include <algorithm>
#include <cstring>
#include <string>

#include "maintenance/recording_list.h"
#include "catalogue/files.h"
#include "maintenance/list_frame.h"
#include "maintenance/list_table.h"
#include "maintenance/procedures.h"
#include "platform/keys.h"
#include "screen/description.h"
#include "screen/facility.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "store/file.h"

namespace vox {

namespace maintenance {

namespace {
ListCalls g_calls{&REC_TYPE, &ALB_FORM};
size_t g_limit = 0;
size_t g_last_bytes = 0;
}  // namespace

ListCalls& EdadCalls() { return g_calls; }
void ResetEdadCalls() { g_calls = {&REC_TYPE, &ALB_FORM}; }
void SetListTableLimit(size_t limit) { g_limit = limit; }
size_t LastListTableBytes() { return g_last_bytes; }

}  // namespace maintenance

namespace {

using namespace vox::screen;
using maintenance::ListTable;

constexpr uint8_t kFill = 0x50;     // black on magenta
constexpr uint8_t kEdge = 0x05;     // magenta on black: half blocks, and the bar
constexpr uint8_t kKeysLine = 0x5E; // yellow on magenta
constexpr uint8_t kLocator = 0x30;  // black on cyan

constexpr int kListTop = 8;    // screen row of list row 1
constexpr int kListRows = 15;
constexpr int kListLeft = 5;
constexpr int kListWidth = 69;
constexpr int kLocRow = 4;
constexpr int kLocCol = 43;
constexpr int kLocLen = 30;

constexpr int kEntryStop = 1;
constexpr int kLocatorStop = 2;
constexpr int kListField = 3;

class RecordingList;

// The point field: the selection bar over the 15 list rows.
class BarField : public CustomField {
 public:
  explicit BarField(RecordingList& list) : list_(list) {}
  Completion Edit(Facility& f, int field_number) override;

 private:
  RecordingList& list_;
};

class RecordingList {
 public:
  RecordingList();
  void Run();

 private:
  friend class BarField;

  static bool RowShows(Facility& f, int r);
  bool AnyRowShows(Facility& f) const;

  void HandleList(int key);
  void CallForm(int16_t action);
  void AddThroughForm();
  void Load();
  void Reload();
  void AddEntry();
  void SortAndFind();
  void DrawPage();
  void DrawRow(int r);
  // The list row of the last entry on the page (15 on a full page).
  int32_t LastRow() const { return std::min<int32_t>(kListRows, table_.Count() - first_ + 1); }
  bool ReadChosen();
  void Locate();
  void LocatorUpdate(int key);
  void ShowLocator();
  void ClearLocator();
  void ClearListArea() { SF().Blank(kListTop, kListLeft, kListRows, kListWidth); }

  BarField bar_{*this};
  ScreenDesc desc_;
  int locator_element_ = 0;

  ListTable table_;
  int32_t first_ = 1;        // position shown on list row 1
  int32_t bar_row_ = 1;      // list row of the selection bar
  char locator_[kLocLen];    // what the user typed
  int32_t locator_len_ = 0;  // how much of it counts
  bool recordings_ = true;   // false once the add offered for an empty table was left
  bool bar_took_key_ = false;  // the last input step ended on a key the bar read
};

RecordingList::RecordingList() {
  ClearLocator();
  if (maintenance::g_limit != 0) table_.SetLimit(maintenance::g_limit);

  desc_.window = {25, 80, 1, 1, kFill, "EDAD_HLP", false};
  auto& el = desc_.elements;
  maintenance::AppendListFrame(el);
  el.push_back(Text(2, 29, "VOXMERIL Record Selection", kFill));
  el.push_back(Text(4, 10, "Enter Artist Name To Start With:", kFill));
  el.push_back(Text(6, 4,
                    "Tape #" + std::string(9, ' ') + "Artist Name" + std::string(20, ' ') +
                        "Recording Name" + std::string(9, ' ') + "Reord",
                    kFill));
  el.push_back(Text(24, 5,
                    "[ENTER] Edit Recording  [INSERT] Add Recording  [DELETE] Delete Recording",
                    kKeysLine));
  locator_element_ = static_cast<int>(el.size());
  el.push_back(TextArea(kLocRow, kLocCol, kLocLen, kLocator));
  el.push_back(PassField(kLocRow, 73));  // entry stop
  el.push_back(PassField(kLocRow, 73));  // locator stop
  Element list = Repeated(
      PointField(kListTop, kListLeft, 1, kListWidth, kFill, kEdge, &bar_), kListRows);
  list.var = Var::I32(&bar_row_);
  list.back_field = kLocatorStop;
  el.push_back(list);
}

bool RecordingList::RowShows(Facility& f, int r) {
  for (int c = kListLeft; c < kListLeft + kListWidth; ++c) {
    if (f.At(kListTop + r - 1, c).ch != ' ') return true;
  }
  return false;
}

bool RecordingList::AnyRowShows(Facility& f) const {
  for (int r = 1; r <= kListRows; ++r) {
    if (RowShows(f, r)) return true;
  }
  return false;
}

void RecordingList::Run() {
  Facility& f = SF();
  const int16_t saved_action = ACTION;
  {
    Facility::Scope scope(f);
    f.OpenScreen(desc_);
    f.HideCursor();
    maintenance::EdadCalls().rec_type();
    first_ = 1;
    bar_row_ = 1;
    recordings_ = true;

    for (;;) {
      ACTION = saved_action;
      f.Alert();
      f.Alert(key::kCtrlEsc);
      f.Alert(key::kCtrlEnter);
      f.InputStep();
      std::memset(MESSAGE, ' ', sizeof MESSAGE);
      const int k = f.LastKey();
      const int field = f.LastField();
      if (k == key::kCtrlEsc) break;
      // Ctrl+Enter pressed on the bar: nothing to store or do; wait on the bar
      // again. A Ctrl+Enter that only lingers as the last key (the one that
      // closed the type chooser, or the form) is not the list's: the stops
      // treat it like any other key, so the list goes on to wait for a key.
      if (k == key::kCtrlEnter && field == kListField && bar_took_key_) {
        f.UpdateVariables();
        continue;
      }
      if (field == kEntryStop) {
        if (k == key::kEsc || !recordings_) break;
        Load();
        recordings_ = true;
      } else if (field == kLocatorStop) {
        if (k == key::kEsc || !recordings_) {
          ClearLocator();
          ShowLocator();
          f.HideCursor();
          f.SelectField(kEntryStop);
        } else {
          locator_len_ = 0;
          f.SetCursor(kLocRow, kLocCol);
        }
      } else if (field == kListField) {
        HandleList(k);
      }
    }
    maintenance::g_last_bytes = table_.MemoryBytes();
    table_.Clear();
  }
  ACTION = saved_action;
}

void RecordingList::CallForm(int16_t action) {
  ACTION = action;
  maintenance::EdadCalls().alb_form();
}

// An add through the form on cleared buffers: the recording stored joins the
// table and the page shows it.
void RecordingList::AddThroughForm() {
  catalogue::AlbFile().Clear();
  CallForm(catalogue::kAdd);
  if (ACTION == 0) {
    AddEntry();
    SortAndFind();
    DrawPage();
  }
}

void RecordingList::HandleList(int k) {
  Facility& f = SF();
  if (table_.Count() == 0) {
    // Nothing to list: offer an add at once; if it is left, the list ends.
    AddThroughForm();
    if (table_.Count() == 0) {
      recordings_ = false;
      f.SelectField(kLocatorStop);
    }
    return;
  }
  if (!AnyRowShows(f)) {
    // Entries but no row could be drawn (their recordings went at another
    // station): read the file afresh rather than act on an empty page. If
    // still nothing shows, the list is as good as empty: the next pass offers
    // an add instead of going round again without a key to wait for.
    Reload();
    if (!AnyRowShows(f)) table_.Clear();
    return;
  }

  const int32_t n = table_.Count();
  switch (k) {
    case key::kEnter:
    case key::kDel: {
      if (!ReadChosen()) {
        Reload();
        return;
      }
      CallForm(k == key::kEnter ? catalogue::kChange : catalogue::kDelete);
      if (ACTION == 0) {
        table_.RemoveCurrent();
        if (k == key::kEnter) {
          AddEntry();
          SortAndFind();
        } else {
          ClearListArea();
        }
        DrawPage();
      }
      k = f.LastKey();
      break;
    }
    case key::kIns:
      AddThroughForm();
      k = f.LastKey();
      break;
    case key::Ctrl('f'): {
      // Find may change or delete any recording: the list is read afresh, the
      // bar on the recording it was on where that is still listed.
      table_.Read(first_ + bar_row_ - 1);
      const int32_t was = table_.current().record;
      maintenance::EdadCalls().find();
      Load();
      const int32_t p = table_.FindRecord(was);
      if (p != 0) {
        table_.Read(p);
        first_ = p;
        DrawPage();
      }
      k = f.LastKey();
      break;
    }
    case key::kDown:
      if (first_ + kListRows <= n) {
        f.Scroll(kListTop, kListLeft, kListRows, kListWidth, 1);
        ++first_;
        DrawRow(kListRows);
      }
      break;
    case key::kUp:
      if (first_ > 1) {
        --first_;
        f.Scroll(kListTop, kListLeft, kListRows, kListWidth, -1);
        DrawRow(1);
      }
      break;
    // Paging puts the bar where the key says, not on the entry Draw page
    // happens to end on: to the top on the first page, to the last entry on
    // the last page, else on the row it stood on.
    case key::kPgDn: {
      const bool last_page = first_ + kListRows - 1 >= n;
      const int32_t row = bar_row_;
      first_ += kListRows;
      DrawPage();
      bar_row_ = last_page ? LastRow() : std::min(row, LastRow());
      break;
    }
    case key::kPgUp: {
      const bool first_page = first_ == 1;
      const int32_t row = bar_row_;
      first_ -= kListRows;
      DrawPage();
      bar_row_ = first_page ? 1 : std::min(row, LastRow());
      break;
    }
    case key::kCtrlPgDn:
      first_ = n - (kListRows - 1);
      DrawPage();
      bar_row_ = LastRow();
      break;
    case key::kCtrlPgUp:
      first_ = 1;
      DrawPage();
      bar_row_ = 1;
      break;
    default:  // characters, Backspace, Tab and Right from the last row
      break;
  }
  LocatorUpdate(k);
}

void RecordingList::Load() {
  store::DataFile& file = catalogue::AlbFile();
  ClearListArea();
  table_.Clear();
  file.Buffer(0.25);  // a hint: the whole file is read now
  // Room for every recording the file holds, whatever its type, so that the
  // table is allocated once; what the chosen type leaves unused is given back.
  table_.Reserve(static_cast<size_t>(file.RecordCount()));
  file.SetOrder(0);
  // The read itself tells the end of the file (code 33, no record read), which
  // is one file operation per recording instead of two with an end test each.
  for (;;) {
    file.Next();
    if (store::ErrorCode() != 0) break;
    AddEntry();
  }
  file.DropBuffer();
  table_.FitCapacity();
  SortAndFind();
  first_ = 1;
  table_.current().record = 0;
  DrawPage();
}

// After a chosen recording could not be read: the file is read afresh and the
// page starts with the recording that now stands where the missing one stood.
void RecordingList::Reload() {
  const int32_t pos = first_ + bar_row_ - 1;
  Load();
  if (table_.Count() > 0) {
    table_.Read(pos < table_.Count() ? (pos < 1 ? 1 : pos) : table_.Count());
  }
  SortAndFind();
  DrawPage();
}

void RecordingList::AddEntry() {
  if (ALB.REC_TYPE[0] != SELECTED_TYPE[0]) return;
  auto& cur = table_.current();
  maintenance::FoldArtist(ALB.GROUP_NAME, cur.key);
  cur.number = ALB.TAPE_NUM;
  cur.record = catalogue::AlbFile().Pointer();
  if (!table_.Append()) SF().Beep();
}

void RecordingList::SortAndFind() {
  const int32_t r = table_.current().record;
  table_.Sort();
  const int32_t p = table_.FindRecord(r);
  if (p != 0) {
    table_.Read(p);
    first_ = p;
  } else {
    table_.Read(table_.Count());
    first_ = table_.Count() + 1;
  }
}

void RecordingList::DrawPage() {
  const int32_t n = table_.Count();
  if (first_ > n - (kListRows - 1)) first_ = n - (kListRows - 1);
  if (first_ < 1) first_ = 1;
  const int32_t r = table_.current().record;
  int32_t c = bar_row_;
  for (int row = 1; row <= kListRows; ++row) {
    DrawRow(row);
    if (table_.current().record == r) c = row;
  }
  bar_row_ = c;
  catalogue::AlbFile().Clear();
}

void RecordingList::DrawRow(int r) {
  table_.current().record = 0;
  if (!table_.Read(first_ + r - 1)) return;
  catalogue::AlbFile().Get(table_.current().record);
  if (store::ErrorCode() != 0) return;
  Facility& f = SF();
  const int row = kListTop + r - 1;
  // Four positions from column 6, as on the form; a fifth digit (numbers above
  // 9999) takes the blank column 5 rather than showing as asterisks.
  f.PutText(row, 5, FormatNumber(ALB.TAPE_NUM, 5), kFill);
  f.PutText(row, 11, std::string_view(ALB.GROUP_NAME, sizeof ALB.GROUP_NAME), kFill);
  f.PutText(row, 43, std::string_view(ALB.ALBUM_NAME, sizeof ALB.ALBUM_NAME), kFill);
}

bool RecordingList::ReadChosen() {
  if (!table_.Read(first_ + bar_row_ - 1)) return false;
  catalogue::AlbFile().Get(table_.current().record);
  return store::ErrorCode() == 0;
}

void RecordingList::Locate() {
  char search[kLocLen];
  maintenance::FoldArtist(locator_, search);  // the text is blank-padded already
  int32_t p = table_.FindKey(search);
  if (p == 0) p = table_.Count();
  table_.Read(p);
  first_ = p;
  DrawPage();
}

void RecordingList::ClearLocator() {
  std::memset(locator_, ' ', sizeof locator_);
  locator_len_ = 0;
}

void RecordingList::ShowLocator() {
  SF().Assign(locator_element_, std::string_view(locator_, sizeof locator_));
}

void RecordingList::LocatorUpdate(int k) {
  if (k >= 32 && k <= 255) {
    if (locator_len_ < kLocLen) {
      locator_[locator_len_++] = static_cast<char>(k);
      std::memset(locator_ + locator_len_, ' ', kLocLen - locator_len_);
    }
  } else if (k == key::kBackspace) {
    if (locator_len_ > 0) {
      --locator_len_;
      std::memset(locator_ + locator_len_, ' ', kLocLen - locator_len_);
    }
  } else {
    ClearLocator();
  }
  ShowLocator();
  SF().SetCursor(kLocRow, kLocCol + locator_len_);
  if (locator_len_ > 0) Locate();
}

Completion BarField::Edit(Facility& f, int /*field_number*/) {
  RecordingList& l = list_;
  l.bar_took_key_ = false;
  // An empty table, or a page with nothing on it: no wait at all.
  if (l.table_.Count() == 0 || !l.AnyRowShows(f)) return Completion::Forward;

  int b = (l.bar_row_ >= 1 && l.bar_row_ <= kListRows) ? l.bar_row_ : 1;
  if (!RecordingList::RowShows(f, b)) {
    b = 1;
    while (!RecordingList::RowShows(f, b)) ++b;
  }
  auto to_list = [&](Completion how) {
    l.bar_took_key_ = true;
    l.bar_row_ = b;
    f.SetLastChoice(b);
    return how;
  };

  for (;;) {
    const int row = kListTop + b - 1;
    uint8_t own[kListWidth];
    for (int i = 0; i < kListWidth; ++i) own[i] = f.At(row, kListLeft + i).attr;
    f.PutAttr(row, kListLeft, kListWidth, kEdge);
    f.SetCursor(kLocRow, kLocCol + l.locator_len_);
    const int k = f.ReadFieldKey();
    for (int i = 0; i < kListWidth; ++i) f.At(row, kListLeft + i).attr = own[i];

    if (f.IsAlert(k)) return to_list(Completion::Alert);
    switch (k) {
      case key::kDown:
      case key::kTab:
      case key::kRight:
        // A move onto a row that shows nothing is repeated; past row 15 the
        // key goes to the list.
        for (;;) {
          if (b == kListRows) return to_list(Completion::Forward);
          ++b;
          if (RecordingList::RowShows(f, b)) break;
        }
        break;
      case key::kUp:
        for (;;) {
          if (b == 1) return to_list(Completion::Forward);
          --b;
          if (RecordingList::RowShows(f, b)) break;
        }
        break;
      case key::kShiftTab:
      case key::kLeft:
        for (;;) {
          if (b == 1) return Completion::Backward;  // to the locator stop
          --b;
          if (RecordingList::RowShows(f, b)) break;
        }
        break;
      case key::kHome:
        b = 1;
        while (!RecordingList::RowShows(f, b)) ++b;
        break;
      case key::kEnd:
        b = kListRows;
        while (!RecordingList::RowShows(f, b)) --b;
        break;
      case key::kEsc:
        return Completion::Backward;
      case key::kEnter:
      case key::kBackspace:
      case key::kPgUp:
      case key::kPgDn:
      case key::kIns:
      case key::kDel:
      case key::kCtrlPgUp:
      case key::kCtrlPgDn:
      case key::kCtrlEnter:
      case key::kCtrlEsc:
      case key::Ctrl('f'):
        return to_list(Completion::Forward);
      default:
        if (k >= 32 && k <= 255) return to_list(Completion::Forward);
        f.Beep();
        break;
    }
  }
}

}  // namespace

void EDAD_ALB() {
  RecordingList list;
  list.Run();
}

}  // namespace vox
