// Shared pieces of the list tests: recordings in memory, a printer that keeps
// every output operation, a clock that can be set or made to tick.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lists/report.h"
#include "platform/clock.h"
#include "platform/printer.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"

namespace vox::lists::testing {

inline AlbBuffer Rec(int num, char type, const std::string& group, const std::string& album = "",
                     const std::string& order = "", int year = 0, char reorder = 'N') {
  AlbBuffer r;
  std::memset(&r, ' ', sizeof r);
  r.TAPE_NUM = static_cast<int16_t>(num);
  r.REC_TYPE[0] = type;
  std::memcpy(r.GROUP_NAME, group.data(), std::min(group.size(), sizeof r.GROUP_NAME));
  std::memcpy(r.ALBUM_NAME, album.data(), std::min(album.size(), sizeof r.ALBUM_NAME));
  std::memcpy(r.ORDER_NUM, order.data(), std::min(order.size(), sizeof r.ORDER_NUM));
  r.YEAR_RELEA = static_cast<int16_t>(year);
  r.REORDER[0] = reorder;
  return r;
}

// Recordings already in key order; counts the reads.
class MemorySource : public RecordSource {
 public:
  std::vector<AlbBuffer> recs;
  size_t pos = 0;
  int reads = 0;
  void Start() override { pos = 0; }
  bool Eof() override { return pos >= recs.size(); }
  bool Next() override {
    if (pos >= recs.size()) return false;
    ALB = recs[pos++];
    ++reads;
    return true;
  }
};

// Keeps each write as one string: an output operation each, unless the port
// gathers them (gather > 0: up to that many bytes of outputs in one write).
struct Capture {
  std::vector<std::string> ops;
  size_t gather = 0;
  std::string bytes() const {
    std::string s;
    for (auto& o : ops) s += o;
    return s;
  }
};

class CapturePort : public platform::PrinterPort {
 public:
  explicit CapturePort(Capture* c) : c_(c) {}
  int Open() override { return 0; }
  int Write(const char* p, size_t n, size_t& done) override {
    c_->ops.emplace_back(p, n);
    done = n;
    return 0;
  }
  int Close() override { return 0; }
  bool Replays() const override { return false; }
  size_t GatherBytes() const override { return c_->gather; }

 private:
  Capture* c_;
};

class FixedClock : public platform::Clock {
 public:
  platform::DateTime now{1988, 10, 9, 9, 5, 7};
  bool tick = false;  // one second later at every reading
  int readings = 0;
  platform::DateTime Now() override {
    ++readings;
    platform::DateTime t = now;
    if (tick) {
      int s = now.hour * 3600 + now.minute * 60 + now.second + 1;
      now.hour = s / 3600 % 24;
      now.minute = s / 60 % 60;
      now.second = s % 60;
    }
    return t;
  }
};

// Puts the fakes in place for one test and takes them away after it.
struct ListWorld {
  MemorySource source;
  Capture capture;
  FixedClock clock;
  ListWorld() {
    ResetGlobals();
    ResetReports();
    SetRecordSource(&source);
    platform::SetClock(&clock);
    platform::SetPrinterPortFactory([this] { return std::make_unique<CapturePort>(&capture); });
  }
  ~ListWorld() {
    SetRecordSource(nullptr);
    platform::SetClock(nullptr);
    platform::SetPrinterPortFactory(nullptr);
    SetPrinterErrorHandler(nullptr);
  }
};

// ---- Expected bytes, laid out from the page description --------------------

inline const std::string kHeadings =
    " NUM     TYPE            ARTIST NAME                  RECORDING NAME            ORDER NUM"
    "         YEAR  REORDER (Y/N)";

inline std::string Pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

inline std::string Header(const std::string& title_line, int rule, const std::string& date,
                          const std::string& time) {
  return "\x0F" + title_line + "\n\r" + Pad(date, 18) + std::string(98, ' ') + Pad(time, 8) + "\n" +
         "\n\r" + kHeadings + "\n\r" + std::string(static_cast<size_t>(rule), '_') + "\n\r\r";
}

inline std::string MasterHeader(const std::string& date = "October 9, 1988",
                                const std::string& time = " 9:05:07") {
  return Header(std::string(66, ' ') + "Recording Master List", 131, date, time);
}

inline std::string Footer(const std::string& page3) {
  return std::string(70, ' ') + "Page#: " + page3 + " \x12\n\r\x0C\r\r";
}

// CR, n filler line feeds, the footer.
inline std::string PageEnd(int fill, const std::string& page3) {
  return "\r" + std::string(static_cast<size_t>(fill), '\n') + Footer(page3);
}

}  // namespace vox::lists::testing
