// The printer destination pdf:DIR: each job becomes a PDF file of its own,
// written a page at a time as the list comes in.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/pdf_render.h"
#include "platform/printer.h"

namespace vox::platform {
namespace {

class PdfDestination final : public PrinterPort {
 public:
  // An empty DIR (pdf:) is the current folder.
  PdfDestination(std::string dir, std::string name)
      : dir_(dir.empty() ? std::string(".") : std::move(dir)), name_(std::move(name)) {}
  ~PdfDestination() override { Close(); }

  // Makes the job's file at once, so that a folder that cannot take it is
  // reported at the first output, not after the whole list.
  int Open() override {
    if (fd_ >= 0) return 0;
    const DateTime t = CurrentClock().Now();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d%02d%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    for (int n = 1;; ++n) {
      path_ = dir_;
      path_.append("/").append(name_).append("-").append(stamp);
      if (n > 1) path_.append("-").append(std::to_string(n));
      path_.append(".pdf");
      int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        break;
      }
      if (errno != EEXIST || n >= 10000) return errno;
    }
    writer_ = std::make_unique<PdfWriter>(SystemPaper(), fd_);
    return 0;
  }

  // A failure to write the file shows at the output it falls in; the job's
  // Retry then starts a new file with the whole list.
  int Write(const char* p, size_t n, size_t& done) override {
    done = 0;
    if (fd_ < 0) return EBADF;
    if (!writer_->Feed(std::string_view(p, n))) {
      const int err = writer_->Finish().error;
      Discard();
      return err ? err : EIO;
    }
    done = n;
    return 0;
  }

  // Ends the PDF. A job that fails leaves no file behind; one that printed
  // nothing at all leaves none either.
  int Close() override {
    if (fd_ < 0) return 0;
    PdfOutcome r = writer_->Finish();
    writer_.reset();
    int err = r.error == ENODATA ? 0 : r.error;
    if (!err && ::fsync(fd_) != 0 && errno != EINVAL) err = errno;
    if (::close(fd_) != 0 && !err && errno != EINTR) err = errno;
    fd_ = -1;
    if (err || r.error == ENODATA) ::unlink(path_.c_str());
    return err;
  }

  // A job opened again after a failure is written afresh into a new file.
  bool Replays() const override { return true; }
  std::string Destination() const override { return "pdf:" + dir_; }

 private:
  // Gives up the file of a failed job.
  void Discard() {
    writer_.reset();
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

  std::string dir_, name_, path_;
  std::unique_ptr<PdfWriter> writer_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<PrinterPort> PdfPort(std::string dir, std::string name) {
  return std::make_unique<PdfDestination>(std::move(dir), std::move(name));
}

}  // namespace vox::platform
