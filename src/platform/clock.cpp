#include "platform/clock.h"

#include <ctime>

namespace vox::platform {
namespace {

class LocalClock final : public Clock {
 public:
  // The printed lists read the clock once per recording: the local time is
  // worked out once per second (the zone is read once per process anyway).
  DateTime Now() override {
    thread_local std::time_t last = -1;
    thread_local DateTime now{};
    const std::time_t t = std::time(nullptr);
    if (t != last) {
      std::tm tm{};
      localtime_r(&t, &tm);
      now = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
      last = t;
    }
    return now;
  }
};

Clock* g_clock = nullptr;

}  // namespace

Clock& SystemClock() {
  static LocalClock clock;
  return clock;
}

Clock& CurrentClock() { return g_clock ? *g_clock : SystemClock(); }

void SetClock(Clock* clock) { g_clock = clock; }

}  // namespace vox::platform
