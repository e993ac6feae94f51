// Today's date and the time of day, read through one interface so tests can set it.
#pragma once

namespace vox::platform {

struct DateTime {
  int year = 0, month = 0, day = 0;      // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0;  // 24-hour clock
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() = 0;
};

Clock& SystemClock();            // local time of the machine
Clock& CurrentClock();           // what the program reads; SystemClock() unless replaced
void SetClock(Clock* clock);     // nullptr restores SystemClock()

}  // namespace vox::platform
