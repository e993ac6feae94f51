// A fresh folder for one test: made under the system's temporary folder,
// optionally the current folder while it lives, and removed with everything
// in it when it goes (the current folder put back first).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vox::test {

class TempDir {
 public:
  enum class Enter : bool { kNo, kYes };
  explicit TempDir(std::string_view prefix = "vox", Enter enter = Enter::kNo);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_cwd_;  // empty unless entered
};

// The whole content of a file as bytes; empty when it cannot be read.
std::string FileText(const std::filesystem::path& path);

}  // namespace vox::test
