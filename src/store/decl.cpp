// The engine's own small pieces: a declaration's record length, the texts of
// the returned error codes and the default hooks.
#include <cstdio>

#include "store/file.h"
#include "store/hooks.h"

namespace vox::store {

// The record length is the sum of the field widths, with nothing between fields: the ALB fields
// 2+1+30+30+12+2+1 give 78 bytes, and a declaration with no fields gives 0.
int FileDecl::record_len() const {
  int n = 0;
  for (const auto& f : fields) n += f.width;
  return n;
}

// Code 0 and any code outside the table, such as the -1 that OpenCode returns for an unmapped
// errno, give the empty string, so a report line never lacks text.
const char* CodeText(int code) {
  switch (code) {
    case 0: return "";
    case 2: return "FILE NOT FOUND";
    case 3: return "PATH NOT FOUND";
    case 4: return "TOO MANY OPEN FILES";
    case 5: return "ACCESS DENIED";
    case 8: return "INSUFFICIENT MEMORY";
    case 33: return "RECORD NOT AVAILABLE";
    case 35: return "RECORD NOT FOUND";
    case 38: return "INVALID KEY FILE";
    case 40: return "CREATES DUPLICATE KEY";
    case 46: return "KEY FILE MUST BE REBUILT";
    case 47: return "INVALID RECORD DECLARATION";
    case 51: return "FILE ALREADY OPEN";
    default: return "";
  }
}

Hooks& GetHooks() {
  // The hooks are built once, on the first call, and every call returns that same object, so a
  // layer above can replace a hook through the reference; `waited` is left empty here.
  static Hooks hooks = [] {
    Hooks h;
    h.fatal = [](const std::vector<std::string>& report) {
      for (const auto& line : report) std::fprintf(stderr, "%s\n", line.c_str());
    };
    h.waiting = [] {};
    // Only the start of a recovery prints; the call with false after it prints nothing.
    h.recovery = [](bool active, const std::string& name) {
      if (active) std::fprintf(stderr, "Recovery In Process: Recovering file %s\n", name.c_str());
    };
    h.notice = [](const std::string&, const std::vector<std::string>& lines) {
      for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    };
    return h;
  }();
  return hooks;
}

}  // namespace vox::store
