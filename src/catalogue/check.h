// Rules of the catalogue as a whole (the recording file and the control file
// together), apart from the generic file engine's own checks.
#pragma once

#include <string>
#include <vector>

namespace vox::catalogue {

struct CatalogueCheck {
  std::vector<std::string> recordings;  // VOXMERIL.DAT and its companions
  std::vector<std::string> control;     // VOX_CTL.DAT
  std::vector<std::string> numbers;     // the two files against each other
  // What a crash may leave and the next start mends, which is not damage.
  std::vector<std::string> notes;
  bool sound() const { return recordings.empty() && control.empty() && numbers.empty(); }
};

// Checks both file sets in dir and the control record against the highest
// recording number stored: missing, it is damage; below it, a note (a station
// died between storing a recording and raising the control record; the next
// start or import raises it). Changes nothing.
CatalogueCheck CheckCatalogue(const std::string& dir);

// Raises the control record to the highest recording number stored when it is
// below it, and writes it when it is missing; returns what it did.
std::vector<std::string> RepairNumbers(const std::string& dir);

}  // namespace vox::catalogue
