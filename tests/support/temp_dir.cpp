/*
 * Creates a unique directory with mkdtemp under the system temporary path, optionally enters it,
 * and on destruction goes back and deletes it recursively.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vox::test {

TempDir::TempDir(std::string_view prefix, Enter enter) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp rewrites the X characters in place, so the template must be a writable buffer.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp " + tmpl);
  path_ = tmpl;
  if (enter == Enter::kYes) {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The folder is left before it is removed; error codes keep the destructor from throwing, so a
  // failed cleanup passes silently.
  if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vox::test
