// The catalogue's own rule between its two files: the control record holds the
// recording number handed out last. A crash between storing a recording and
// raising the control record leaves it below that number; the next start
// raises it, so that is told, not called damage.
#include "catalogue/check.h"

#include <algorithm>
#include <cstring>

#include "catalogue/files.h"

namespace vox::catalogue {

// Both files are read through CheckIntegrity, whose visitor sees each stored record; a recording's
// first 2 bytes are ALB:TAPE_NUM, its first field. With no recordings, highest stays 0.
CatalogueCheck CheckCatalogue(const std::string& dir) {
  CatalogueCheck c;
  int32_t highest = 0;
  int live = 0;
  c.recordings =
      store::CheckIntegrity(AlbDecl(), dir, nullptr, [&](int32_t, const uint8_t* record) {
        int16_t n;
        std::memcpy(&n, record, 2);
        highest = std::max<int32_t>(highest, n);
        ++live;
      });
  bool have_one = false;
  int32_t control = 0;
  c.control =
      store::CheckIntegrity(CtlDecl(), dir, nullptr, [&](int32_t rn, const uint8_t* record) {
        // Only record 1 is the control record; any other record is passed over, and its first 4
        // bytes are CTL:TAPE_NUM.
        if (rn != 1) return;
        have_one = true;
        std::memcpy(&control, record, 4);
      });
  const std::string ctl = CtlDecl().data_name;
  // With damage in the control file, the number comparison is not made.
  if (!c.control.empty()) return c;
  if (!have_one) {
    c.numbers.push_back(ctl + " has no control record (record 1)");
  } else if (control < highest) {
    c.notes.push_back(ctl + ": the control record " + std::to_string(control) +
                      " is below the highest recording number stored, " +
                      std::to_string(highest) +
                      ", as a station that stops between the two writes of an add leaves it;"
                      " the next start of the program (or voxtool import) raises it");
  }
  (void)live;
  return c;
}

std::vector<std::string> RepairNumbers(const std::string& dir) {
  std::vector<std::string> did;
  int32_t highest = 0;
  // Integrity findings are ignored here; only the highest number is wanted.
  store::CheckIntegrity(AlbDecl(), dir, nullptr, [&](int32_t, const uint8_t* record) {
    int16_t n;
    std::memcpy(&n, record, 2);
    highest = std::max<int32_t>(highest, n);
  });
  CtlBuffer c{};
  store::DataFile ctl(CtlDecl(), c.record(), nullptr, dir);
  ctl.Open();
  if (store::ErrorCode() != 0) return did;
  const std::string name = CtlDecl().data_name;
  CtlBuffer one{};
  one.TAPE_NUM = highest;
  // A missing record 1 is written with highest. Otherwise the record is read under a hold, so
  // another station cannot change it between read and write, and the hold is dropped if nothing is
  // raised.
  if (ctl.EnsureRecordOne(one.record())) {
    did.push_back(name + ": control record written: " + std::to_string(highest));
  } else {
    ctl.Hold();
    ctl.Get(1);
    if (store::ErrorCode() == 0 && c.TAPE_NUM < highest) {
      int32_t was = c.TAPE_NUM;
      c.TAPE_NUM = highest;
      ctl.Put();
      did.push_back(name + ": control record raised from " + std::to_string(was) + " to " +
                    std::to_string(highest));
    } else if (store::ErrorCode() == 0) {
      ctl.Release();
    }
  }
  ctl.Close();
  return did;
}

}  // namespace vox::catalogue
