// The file a user names for a command's output (`-o`, `--html`). A link is
// followed to what it leads to (the user named it). A device or a FIFO takes
// the output as it is written; a regular file is replaced through a new file in
// its folder renamed over it when the output is complete, so that a failure
// leaves it as it was, and it keeps its permissions.
#pragma once

#include <string>

namespace vox::tool {

class NamedOutput {
 public:
  NamedOutput() = default;
  ~NamedOutput();  // a new file not put in place is removed
  NamedOutput(const NamedOutput&) = delete;
  NamedOutput& operator=(const NamedOutput&) = delete;

  // Opens what `named` stands for; false with *error.
  bool Open(const std::string& named, std::string* error);
  int fd() const { return fd_; }
  // Closes it and puts a new file in place; false with *error (nothing replaced).
  bool Commit(std::string* error);

 private:
  bool Fail(const std::string& what, int err, std::string* error);
  std::string named_, path_, tmp_;  // tmp_: the new file, while it is not in place
  int fd_ = -1;
};

// Writes the whole text to the file the user named, as NamedOutput does.
bool WriteWhole(const std::string& named, const std::string& text, std::string* error);

}  // namespace vox::tool
