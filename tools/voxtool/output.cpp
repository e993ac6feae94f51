/*
 * Opens the output file a user names and writes to it. Open follows a symbolic link to its target,
 * refuses a folder, writes a device or FIFO directly, and otherwise creates a fresh temporary file
 * beside the target that keeps the old file's permissions. Commit syncs and closes that file, then
 * renames it over the target, and the destructor removes any temporary left unrenamed. WriteWhole
 * runs Open, the write and Commit in that order.
 */
#include "tools/voxtool/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vox::tool {
namespace {

// write may take only part of the text, so it loops; EINTR retries, and any other zero or negative
// return fails.
bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

}  // namespace

NamedOutput::~NamedOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

bool NamedOutput::Fail(const std::string& what, int err, std::string* error) {
  *error = what + " " + named_ + ": " + std::strerror(err);
  return false;
}

bool NamedOutput::Open(const std::string& named, std::string* error) {
  named_ = path_ = named;
  struct stat st {};
  // realpath gives the link's target, so the rename replaces that target and not the link.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path_.c_str(), nullptr);
    if (!real) return Fail("cannot follow the link", errno, error);
    path_ = real;
    std::free(real);
  }
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail("cannot write", EISDIR, error);
  // tmp_ stays empty here, so Commit only closes.
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd_ >= 0 || Fail("cannot write", errno, error);
  }
  // The new file is made afresh (never a name someone put there first).
  const std::string tmp = path_ + ".tmp" + std::to_string(::getpid());
  fd_ = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) return Fail("cannot write", errno, error);
  tmp_ = tmp;
  if (exists && ::fchmod(fd_, st.st_mode & 07777) != 0) return Fail("cannot write", errno, error);
  return true;
}

bool NamedOutput::Commit(std::string* error) {
  // The sync comes before the rename, so the renamed file already holds the data.
  if (!tmp_.empty() && ::fsync(fd_) != 0) return Fail("cannot write", errno, error);
  const int rc = ::close(fd_);
  // fd_ is reset before rc is checked, so the destructor never closes twice.
  fd_ = -1;
  if (rc != 0) return Fail("cannot write", errno, error);
  if (tmp_.empty()) return true;
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return Fail("cannot write", errno, error);
  // The destructor must not unlink the file now in place.
  tmp_.clear();
  return true;
}

bool WriteWhole(const std::string& named, const std::string& text, std::string* error) {
  NamedOutput out;
  if (!out.Open(named, error)) return false;
  if (!WriteAll(out.fd(), text)) {
    *error = "cannot write " + named + ": " + std::strerror(errno);
    return false;
  }
  return out.Commit(error);
}

}  // namespace vox::tool
