#include "lists/report.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "catalogue/files.h"
#include "catalogue/globals.h"
#include "platform/keys.h"
#include "screen/dialogs.h"
#include "screen/facility.h"
#include "store/file.h"

namespace vox::lists {
namespace {

constexpr std::string_view kHeadings =
    " NUM     TYPE            ARTIST NAME                  RECORDING NAME            ORDER NUM"
    "         YEAR  REORDER (Y/N)";
static_assert(kHeadings.size() == 117);

constexpr std::array<ListLayout, kListKinds> kLayouts{{
    {"Recording Master List", 67, 131, 109, "master-list"},
    {"Print Recordings To Be Reordered", 60, 130, 108, "reorder-list"},
    {"Print By Artist Only", 66, 130, 108, "artist-list"},
    {"Print By Recording Type", 65, 130, 108, "type-list"},
    // The master list's layout; the title is the query's (SetTitle).
    {"Found: ", 67, 131, 109, "found-list"},
}};
constexpr size_t kPageWidth = 132;
static_assert(std::all_of(kLayouts.begin(), kLayouts.end(),
                          [](const ListLayout& l) { return l.reorder_col + 3 <= int(kLineRoom); }));

constexpr std::array<const char*, 12> kMonths{"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};

// Detail line columns (from 1).
constexpr int kNumCol = 1, kTypeCol = 11, kGroupCol = 16, kAlbumCol = 47, kOrderCol = 80,
              kYearCol = 99;

// PutNumber in 4 positions, for the two numbers of every detail line: the
// digits are worked out at once and the leading zeros blanked, without a loop.
void PutNumber4(char* dst, int16_t value) {
  const unsigned v = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  if (v > 9999) {
    std::memset(dst, '*', 4);
    return;
  }
  dst[0] = v >= 1000 ? static_cast<char>('0' + v / 1000) : ' ';
  dst[1] = v >= 100 ? static_cast<char>('0' + v / 100 % 10) : ' ';
  dst[2] = v >= 10 ? static_cast<char>('0' + v / 10 % 10) : ' ';
  dst[3] = static_cast<char>('0' + v % 10);
}

// The recording number in columns 1 to 5: a number from 10,000 on prints in
// full, into the blank column 5; the others as PutNumber4 puts them, column 5
// blank, so that such a list keeps its bytes.
void PutRecordingNumber(char* dst, int16_t value) {
  if (value >= 10000) {
    const unsigned v = static_cast<unsigned>(value);
    dst[0] = static_cast<char>('0' + v / 10000);
    dst[1] = static_cast<char>('0' + v / 1000 % 10);
    dst[2] = static_cast<char>('0' + v / 100 % 10);
    dst[3] = static_cast<char>('0' + v / 10 % 10);
    dst[4] = static_cast<char>('0' + v % 10);
    return;
  }
  PutNumber4(dst, value);
  dst[4] = ' ';
}

// A control byte stored in a field would reach the printer as a command (or
// the terminal reading a printed file as an escape sequence): the list's own
// codes are the only ones it sends, a stored one prints as a blank.
constexpr bool IsControl(unsigned char b) {
  return b < 0x20 || b == 0x7F;
}

// The text fields of a recording (type, artist, recording name, order number:
// one run of 73 bytes) and its reorder flag hold a control byte. The run is
// looked at 16 bytes at a time (the last window overlaps the one before), in
// the compiler's vector types, which map onto the processor's vector
// instructions.
bool StoredControl(const AlbBuffer& rec) {
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  constexpr size_t from = offsetof(AlbBuffer, REC_TYPE);
  constexpr size_t len = offsetof(AlbBuffer, ORDER_NUM) + sizeof rec.ORDER_NUM - from;
  static_assert(len == 73);
  const char* p = reinterpret_cast<const char*>(&rec) + from;
  Bytes16 any{};
  for (size_t off : {size_t{0}, size_t{16}, size_t{32}, size_t{48}, len - 16}) {
    Bytes16 v;
    std::memcpy(&v, p + off, sizeof v);
    any |= reinterpret_cast<Bytes16>((v < 0x20) | (v == 0x7F));
  }
  uint64_t half[2];
  std::memcpy(half, &any, sizeof half);
  return (half[0] | half[1]) != 0 || IsControl(static_cast<unsigned char>(rec.REORDER[0]));
}

// Every control byte of the line becomes a blank (the line's own blanks and
// digits stay as they are).
void BlankControlBytes(char* line, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (IsControl(static_cast<unsigned char>(line[i]))) line[i] = ' ';
  }
}

template <size_t... I>
std::array<ListReport, sizeof...(I)> MakeReports(std::index_sequence<I...>) {
  return {ListReport(kLayouts[I])...};
}

ListReport& ReportAt(int i) {
  static std::array<ListReport, kListKinds> reports = MakeReports(std::make_index_sequence<kListKinds>{});
  return reports.at(static_cast<size_t>(i));
}

// The recording file in the order of ALB:GRP_KEY. Whether a recording follows is
// learnt from the read itself (code 33 when none does), which is one locked file
// operation per recording instead of two (an end-of-file test before each read).
class FileSource final : public RecordSource {
 public:
  void Start() override {
    catalogue::AlbFile().SetOrder(catalogue::kGrpKey);
    ended_ = false;
  }
  bool Eof() override { return ended_; }
  bool Next() override {
    catalogue::AlbFile().Next();
    if (store::ErrorCode() != 0) ended_ = true;
    return !ended_;
  }

 private:
  bool ended_ = false;
};

RecordSource* g_source = nullptr;
platform::PrinterErrorHandler g_handler;

platform::PrinterAnswer DeviceErrorBox(const platform::PrinterFault& fault) {
  screen::DeviceError e;
  e.printer = true;
  e.device = "PRN";
  e.out_of_paper = fault.out_of_paper;
  // Under the box: the destination and the system's reason.
  e.detail = fault.destination.empty() ? fault.reason : fault.destination + ": " + fault.reason;
  return screen::DeviceErrorBox(screen::SF(), e) == screen::DeviceChoice::Retry
             ? platform::PrinterAnswer::Retry
             : platform::PrinterAnswer::Ignore;
}

// While the printer keeps the program waiting: says so in a window, and Esc
// or Ctrl+Break gives the list up. Other keys typed meanwhile are refused.
class ScreenWait final : public platform::PrinterWait {
 public:
  ~ScreenWait() override { Waited(); }
  bool Waiting() override {
    auto& f = screen::SF();
    if (depth_ == 0) {
      screen::MessageWindow(f, "Printer", {"Waiting for the printer ...", "Esc gives up this list"}, 0x4F);
      f.HideCursor();
      depth_ = f.ScreenDepth();
    }
    for (;;) {
      const int k = f.PollKey(0);
      if (k == key::kNone) return true;
      if (k == key::kEsc || k == key::kBreak) return false;
      f.Beep();
    }
  }
  void Waited() override {
    if (depth_ == 0) return;  // nothing shown
    auto& f = screen::SF();
    if (f.ScreenDepth() == depth_) f.CloseScreen();
    depth_ = 0;
  }

 private:
  int depth_ = 0;  // the depth with the window open; 0: not shown
};

}  // namespace

const ListLayout& Layout(ListKind kind) {
  return kLayouts.at(static_cast<size_t>(kind));
}

ListReport& Report(ListKind kind) {
  return ReportAt(static_cast<int>(kind));
}

void ResetReports() {
  for (int i = 0; i < kListKinds; ++i) ReportAt(i).Reset();
}

void PutNumber(char* dst, int width, long value) {
  unsigned long v =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  // Digits from the right, straight into their places.
  int i = width;
  do {
    dst[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 0);
  if (v != 0) {
    std::memset(dst, '*', static_cast<size_t>(width));
    return;
  }
  while (i > 0) dst[--i] = ' ';
}

std::string DateText(const platform::DateTime& d) {
  std::string s;
  if (d.month >= 1 && d.month <= 12) s = kMonths[static_cast<size_t>(d.month - 1)];
  s += ' ';
  s += std::to_string(d.day);
  s += ", ";
  s += std::to_string(d.year);
  s.resize(18, ' ');
  return s;
}

std::string TimeText(const platform::DateTime& d) {
  int h = d.hour;
  if (h == 0 && d.minute == 0 && d.second == 0) h = 24;
  char t[8];
  PutNumber(t, 2, h);
  t[2] = ':';
  t[3] = static_cast<char>('0' + d.minute / 10 % 10);
  t[4] = static_cast<char>('0' + d.minute % 10);
  t[5] = ':';
  t[6] = static_cast<char>('0' + d.second / 10 % 10);
  t[7] = static_cast<char>('0' + d.second % 10);
  return std::string(t, 8);
}

ListReport::ListReport(const ListLayout& layout)
    : layout_(layout), title_(layout.title), title_col_(layout.title_col), date_(18, ' '),
      time_(8, ' '), detail_() {
  detail_.fill(' ');
}

void ListReport::SetTitle(std::string_view title) {
  title_.assign(title.substr(0, kPageWidth));
  for (char& c : title_)
    if (IsControl(static_cast<unsigned char>(c))) c = ' ';
  title_col_ = static_cast<int>(std::min<size_t>(size_t(layout_.title_col), kPageWidth - title_.size() + 1));
}

void ListReport::Reset() {
  printer_ = nullptr;
  title_.assign(layout_.title);
  title_col_ = layout_.title_col;
  lines_ = 0;
  date_.assign(18, ' ');
  time_.assign(8, ' ');
  last_set_ = {-1, -1, -1, -1, -1, -1};
}

void ListReport::SetDateTime(const platform::DateTime& now) {
  // Formatting once per change of the clock's reading keeps long lists cheap.
  if (std::memcmp(&now, &last_set_, sizeof now) == 0) return;
  last_set_ = now;
  date_ = DateText(now);
  time_ = TimeText(now);
}

std::string ListReport::HeaderBytes() const {
  std::string h;
  h.reserve(400);
  h += '\x0F';
  h.append(static_cast<size_t>(title_col_ - 1), ' ');
  h += title_;
  h += "\n\r";
  h += date_;
  h.append(98, ' ');
  h += time_;
  h += '\n';
  h += "\n\r";
  h += kHeadings;
  h += "\n\r";
  h.append(static_cast<size_t>(layout_.rule_len), '_');
  h += "\n\r\r";
  return h;
}

std::string ListReport::FooterBytes() const {
  std::string f(70, ' ');
  f += "Page#: ";
  char num[3];
  PutNumber(num, 3, PAGE_NUMBER);
  f.append(num, 3);
  f += " \x12\n\r\x0C\r\r";
  return f;
}

void ListReport::Send(std::string_view bytes) {
  if (printer_) printer_->Output(bytes);
}

void ListReport::Header() {
  PAGE_NUMBER = static_cast<int16_t>(PAGE_NUMBER + 1);
  Send(HeaderBytes());
  lines_ = 0;
}

void ListReport::Footer() {
  int n = kPageBody - lines_;
  if (n < 0) n = 0;
  // The filler: each CR and LF its own output, so the footer lands on line 65.
  Send("\r");
  for (int i = 0; i < n; ++i) Send("\n");
  Send(FooterBytes());
  lines_ += 1;
}

void ListReport::Start(platform::PrinterJob& printer) {
  if (printing()) return;
  lines_ = 0;
  printer_ = &printer;
  PAGE_NUMBER = 0;
  Header();
}

void ListReport::Detail(const AlbBuffer& rec) {
  if (lines_ + 1 > kPageBody) {
    Footer();
    Header();
  }
  // Straight into the printer's gathered outputs where it gathers them.
  char* room = printer_ ? printer_->Room(kLineRoom) : nullptr;
  if (room) std::memcpy(room, detail_.data(), kLineRoom);  // the blanks between the fields
  char* d = room ? room : detail_.data();
  const auto len = static_cast<size_t>(layout_.reorder_col);
  PutRecordingNumber(d + kNumCol - 1, rec.TAPE_NUM);
  d[kTypeCol - 1] = rec.REC_TYPE[0];
  std::memcpy(d + kGroupCol - 1, rec.GROUP_NAME, sizeof rec.GROUP_NAME);
  std::memcpy(d + kAlbumCol - 1, rec.ALBUM_NAME, sizeof rec.ALBUM_NAME);
  std::memcpy(d + kOrderCol - 1, rec.ORDER_NUM, sizeof rec.ORDER_NUM);
  PutNumber4(d + kYearCol - 1, rec.YEAR_RELEA);
  d[len - 1] = rec.REORDER[0];
  if (StoredControl(rec)) BlankControlBytes(d, len);
  std::memcpy(d + len, "\n\r\r", 3);
  if (room) {
    printer_->Commit(len + 3);
  } else {
    Send(std::string_view(d, len + 3));
  }
  lines_ += 1;
}

void ListReport::Empty() {
  if (lines_ > kPageBody) {
    Footer();
    Header();
  }
  Send("\r");
}

void ListReport::End() {
  if (!printing()) return;
  Footer();
  printer_ = nullptr;
}

RecordSource& Records() {
  static FileSource file_source;
  return g_source ? *g_source : file_source;
}

void SetRecordSource(RecordSource* source) {
  g_source = source;
}

void SetPrinterErrorHandler(platform::PrinterErrorHandler handler) {
  g_handler = std::move(handler);
}

platform::PrinterErrorHandler PrinterErrorHandler() {
  if (g_handler) return g_handler;
  return DeviceErrorBox;
}

void RunList(ListKind kind, Selection selected, void (*prompt)()) {
  RunList(kind, selected, prompt, Records());
}

void RunList(ListKind kind, Selection selected, void (*prompt)(), RecordSource& records) {
  ListReport& report = Report(kind);
  bool end_of_list = false;

  // The next-record step: the next selected recording into ALB, with the date and
  // time of its reading; the end of the list when there is none. A read that finds
  // no recording after all (another station deleted it meanwhile) ends the list
  // rather than printing the buffer's previous contents again.
  auto next_record = [&] {
    for (;;) {
      if (records.Eof() || !records.Next()) {
        end_of_list = true;
        return;
      }
      if (!selected(ALB)) continue;
      report.SetDateTime(platform::CurrentClock().Now());
      return;
    }
  };

  if (prompt) prompt();

  ScreenWait wait;
  platform::PrinterJob printer(platform::MakePrinterPort(Layout(kind).job), PrinterErrorHandler(),
                               &wait);
  // However the list is left (Abort, a fatal file error), it ends not printing.
  struct StopPrinting {
    ListReport& r;
    ~StopPrinting() { r.Abandon(); }
  } stop_printing{report};

  printer.Output("\r");  // printer start
  if (printer.GivenUp()) return;
  records.Start();
  next_record();
  report.Start(printer);
  if (!end_of_list) {
    report.Empty();
    // Once the printer is given up (Ignore on a destination that cannot be
    // opened, Esc while it kept the program waiting) the list ends.
    while (!end_of_list && !printer.GivenUp()) {
      report.Detail(ALB);
      next_record();
    }
    if (printer.GivenUp()) return;
    report.Empty();
  }
  report.Empty();
  report.End();
  printer.Finish();
}

}  // namespace vox::lists
