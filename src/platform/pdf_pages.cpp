#include "platform/pdf_pages.h"

namespace vox::platform {

namespace {

uint32_t PlaceKey(int x, bool condensed, char c) {
  return uint32_t(x) << 9 | uint32_t(condensed) << 8 | static_cast<unsigned char>(c);
}

}  // namespace

void SheetFeeder::Eject() {
  out_(sheet_);
  ++sheets_;
  sheet_.runs.clear();
  placed_ = 0;
  marked_ = false;
  line_ = 0;
  returned_ = false;
  line_placed_.clear();
  run_ = nullptr;
}

// The next line at its start; past the last line, the top of the next sheet.
void SheetFeeder::LineFeed() {
  x_ = 0;
  run_ = nullptr;
  returned_ = false;
  line_placed_.clear();
  if (++line_ >= kFormLines) Eject();
}

// Back to the start of the line. The first time on a line, what the line
// holds so far is noted, so that a character printed again is known.
void SheetFeeder::CarriageReturn() {
  const bool moved = x_ > 0;  // a return at the start of a line goes back over nothing
  x_ = 0;
  run_ = nullptr;
  if (returned_ || !moved) return;
  returned_ = true;
  for (auto r = sheet_.runs.rbegin(); r != sheet_.runs.rend() && r->line == line_; ++r) {
    const int w = r->condensed ? kCondensedUnits : kNormalUnits;
    for (size_t i = 0; i < r->bytes.size(); ++i)
      line_placed_.insert(PlaceKey(r->x + int(i) * w, r->condensed, r->bytes[i]));
  }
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
        CarriageReturn();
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
    if (returned_ && !line_placed_.insert(PlaceKey(x_, condensed_, c)).second) {
      run_ = nullptr;  // the same character where it stands already
      x_ += w;
      continue;
    }
    if (++placed_ > kMaxSheetCharacters) {
      overfull_ = true;
      sheet_.runs.clear();
      line_placed_.clear();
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
