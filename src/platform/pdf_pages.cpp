#include "platform/pdf_pages.h"

namespace vox::platform {

void SheetFeeder::Eject() {
  out_(sheet_);
  ++sheets_;
  sheet_.runs.clear();
  placed_.clear();
  marked_ = false;
  line_ = 0;
  run_ = nullptr;
}

// The next line at its start; past the last line, the top of the next sheet.
void SheetFeeder::LineFeed() {
  x_ = 0;
  run_ = nullptr;
  if (++line_ >= kFormLines) Eject();
}

bool SheetFeeder::Feed(std::string_view bytes) {
  if (overfull_) return false;
  for (char c : bytes) {
    switch (static_cast<unsigned char>(c)) {
      case 0x0F:  // SI: condensed print on
        if (!condensed_) run_ = nullptr;
        condensed_ = true;
        continue;
      case 0x12:  // DC2: condensed print off
        if (condensed_) run_ = nullptr;
        condensed_ = false;
        continue;
      case 0x0D:  // CR: back to the start of the line
        x_ = 0;
        run_ = nullptr;
        continue;
      // LF: the next line, from its start, as on a printer set up for hosts that
      // end their lines with LF alone (the lists send CR after LF anyway).
      case 0x0A:
        LineFeed();
        continue;
      case 0x0C:  // FF: eject the sheet; printing goes on at the top of the next
        Eject();
        x_ = 0;
        continue;
      default:
        break;
    }
    const int w = condensed_ ? kCondensedUnits : kNormalUnits;
    if (x_ + w > kLineUnits) LineFeed();  // the line is full: print it and go on
    marked_ = true;
    // line < 128, x < 4096: the place and the character in one key.
    const uint32_t key = uint32_t(line_) << 21 | uint32_t(x_) << 9 | uint32_t(condensed_) << 8 |
                         static_cast<unsigned char>(c);
    if (!placed_.insert(key).second) {  // the same character where it stands already
      run_ = nullptr;
      x_ += w;
      continue;
    }
    if (placed_.size() > kMaxSheetCharacters) {
      overfull_ = true;
      sheet_.runs.clear();
      placed_.clear();
      return false;
    }
    if (!run_) {
      // A new run; the pointer stays valid until the next push_back, which only
      // happens here after it has been reset.
      sheet_.runs.push_back(PrintedRun{line_, x_, condensed_, {}});
      run_ = &sheet_.runs.back();
    }
    run_->bytes.push_back(c);
    x_ += w;
  }
  return true;
}

int SheetFeeder::Finish() {
  if (marked_ && !overfull_) Eject();
  marked_ = false;
  return sheets_;
}

int FeedSheets(std::string_view stream, const std::function<void(const PrintedSheet&)>& out) {
  SheetFeeder feeder(out);
  feeder.Feed(stream);
  return feeder.Finish();
}

}  // namespace vox::platform
