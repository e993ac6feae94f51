// The list report that the four printed lists share: a 132-column condensed page
// with a five-line header, detail lines (59 to a page) and a footer with the page
// number; and the list procedure that drives it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/records.h"
#include "platform/clock.h"
#include "platform/printer.h"

namespace vox::lists {

inline constexpr int kPageBody = 59;  // detail lines on a page
// Room for the longest detail line (109 characters) and its LF CR CR.
inline constexpr size_t kLineRoom = 112;

// Each list's particular values.
struct ListLayout {
  std::string_view title;  // the title text
  int title_col;           // its first column
  int rule_len;            // underscores under the headings
  int reorder_col;         // the column of ALB.REORDER; also the detail line's length
  std::string_view job;    // the list's name where a file is named after it
};

// The kinds of list; a new one needs its layout in report.cpp (kLayouts, in
// this order) and its procedure in lists.cpp.
enum class ListKind : int { Master, Reorder, Artist, Type, Found };
inline constexpr int kListKinds = 5;
const ListLayout& Layout(ListKind kind);

class ListReport {
 public:
  explicit ListReport(const ListLayout& layout);

  // Start the list: unless already printing, counter 0, PAGE_NUMBER 0, page header.
  void Start(platform::PrinterJob& printer);
  // The detail line from the record buffer, with the page break before it.
  void Detail(const AlbBuffer& rec);
  // An empty section: one carriage return.
  void Empty();
  // End the list: footer of the last page; printing stops.
  void End();
  void SetDateTime(const platform::DateTime& now);
  // A title of the list's own in place of its layout's (the found list's
  // query); cut to the page's 132 columns, moved left where it would pass them.
  void SetTitle(std::string_view title);

  bool printing() const { return printer_ != nullptr; }
  int lines_on_page() const { return lines_; }
  const std::string& date_text() const { return date_; }
  const std::string& time_text() const { return time_; }
  // Printing stops without a footer (the list was broken off).
  void Abandon() { printer_ = nullptr; }
  // As at program start: not printing, date and time blank.
  void Reset();

  // The bytes of the parts, as sent (exposed for the checks of their layout).
  std::string HeaderBytes() const;
  std::string FooterBytes() const;

 private:
  void Send(std::string_view bytes);
  void Header();
  void Footer();

  ListLayout layout_;
  std::string title_;
  int title_col_;
  platform::PrinterJob* printer_ = nullptr;
  int lines_ = 0;
  std::string date_;    // 18 characters
  std::string time_;    // 8 characters
  std::array<char, kLineRoom> detail_;  // the detail line, blanks between the fields
  platform::DateTime last_set_{-1, -1, -1, -1, -1, -1};
};

ListReport& Report(ListKind kind);
void ResetReports();  // every list's report as at program start

// Display forms.
void PutNumber(char* dst, int width, long value);   // right-aligned, no sign, * when too long
std::string DateText(const platform::DateTime& d);  // "October 9, 1988" padded to 18
std::string TimeText(const platform::DateTime& d);  // " 9:05:07", midnight "24:00:00"

// Where the lists read the recordings: the recording file in the order of
// ALB:GRP_KEY. Tests put a source of their own in its place.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual void Start() = 0;  // before the first recording
  virtual bool Eof() = 0;
  // Reads the next recording into ALB; false when there was none after all.
  virtual bool Next() = 0;
};
RecordSource& Records();
void SetRecordSource(RecordSource* source);  // nullptr: the recording file

// What a failed printer output asks the user: the device-error box. Tests may
// replace it; an empty handler restores the box.
void SetPrinterErrorHandler(platform::PrinterErrorHandler handler);
platform::PrinterErrorHandler PrinterErrorHandler();

// The list procedure: the prompt (may be null), the printer start, every
// recording in key order through the selection test, detail lines, the end.
using Selection = bool (*)(const AlbBuffer&);
void RunList(ListKind kind, Selection selected, void (*prompt)());
// The same over recordings from a source of the caller's.
void RunList(ListKind kind, Selection selected, void (*prompt)(), RecordSource& records);

// The found list: the recordings by record number, in the order given (one
// deleted meanwhile is left out), in the master list's layout under the title.
void PrintFound(const std::string& title, const std::vector<int32_t>& records);

}  // namespace vox::lists
