// What the store asks of the layers above without knowing them: the screen
// facility fills these in at start-up. Defaults print to stderr.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vox::store {

struct Hooks {
  // Shows the error report (its lines) before the program ends. The store has
  // already appended the lines to VOXMERIL.DMP; after this returns it throws
  // vox::ProgramExit{1}.
  std::function<void(const std::vector<std::string>& report)> fatal;

  // Called about once a second while an operation waits for the lock or for a
  // held record. The screen facility shows the stop window here when Ctrl+Break
  // was pressed (which may end the program by throwing vox::ProgramExit).
  std::function<void()> waiting;

  // Called once when an operation that called `waiting` is over (it got the
  // lock or the record, or it gave up), so that what `waiting` showed can go.
  std::function<void()> waited;

  // Recovery after the wait limit: called with true and the data file's name
  // before recovery ("Recovery In Process" / "Recovering file " + name), and
  // with false after it.
  std::function<void(bool active, const std::string& file_name)> recovery;

  // Something the user must hear of once, that ends nothing, shown in a window
  // with the title until a key is pressed: files of a set kept aside when a new
  // data file was created (the store has already appended the lines to
  // VOXMERIL.DMP), or a folder whose locks cannot reach other machines.
  std::function<void(const std::string& title, const std::vector<std::string>& lines)> notice;
};

Hooks& GetHooks();

}  // namespace vox::store
