#include "platform/clock.h"

#include <ctime>

namespace vox::platform {
namespace {

class LocalClock final : public Clock {
 public:
  DateTime Now() override {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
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
