// voxtool pdf: a saved printer stream (one list or many) as a PDF, on the
// user's paper size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pdf_render.h"
#include "tools/voxtool/commands.h"

namespace vox::tool {
namespace {

bool ReadAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int Pdf(const std::string& /*dir*/, int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::printf(
        "usage: voxtool pdf [FILE] [-o OUT.pdf]\n"
        "Turns a saved printer stream (VOXMERIL.PRN: one list or many) into a PDF,\n"
        "one page per printed page, on the paper that PAPERSIZE or /etc/papersize\n"
        "names. Reads standard input when no FILE is given and writes to standard\n"
        "output when no -o is given, as in VOXMERIL_PRINTER='|voxtool pdf | lp'.\n");
    return 0;
  }
  const char* in_name = nullptr;
  const char* out_name = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc || out_name) {
        std::fprintf(stderr, "voxtool pdf: -o needs one file name\n");
        return 2;
      }
      out_name = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "voxtool pdf: unknown option %s\n", argv[i]);
      return 2;
    } else if (in_name) {
      std::fprintf(stderr, "voxtool pdf: unexpected argument %s\n", argv[i]);
      return 2;
    } else {
      in_name = argv[i];
    }
  }
  if (!out_name && ::isatty(1)) {
    std::fprintf(stderr, "voxtool pdf: standard output is a terminal; name a file with -o\n");
    return 2;
  }

  std::string stream;
  const bool from_stdin = !in_name || std::strcmp(in_name, "-") == 0;
  int in = from_stdin ? 0 : ::open(in_name, O_RDONLY | O_CLOEXEC);
  if (in < 0 || !ReadAll(in, stream)) {
    std::fprintf(stderr, "voxtool pdf: %s: %s\n", from_stdin ? "standard input" : in_name,
                 std::strerror(errno));
    if (in > 0) ::close(in);
    return 1;
  }
  if (in > 0) ::close(in);

  std::string why;
  if (!platform::LoadPdfFont(&why)) {
    std::fprintf(stderr, "voxtool pdf: %s\n", why.c_str());
    return 1;
  }
  // A named output is written beside it under a temporary name and put in its
  // place when complete, so that a failure never leaves half a file or spoils
  // the file that was there.
  int out = 1;
  std::string tmp;
  if (out_name) {
    tmp = std::string(out_name) + ".XXXXXX";
    out = ::mkstemp(tmp.data());
    if (out < 0) {
      std::fprintf(stderr, "voxtool pdf: %s: %s\n", out_name, std::strerror(errno));
      return 1;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(out, 0666 & ~mask);
  }
  platform::PdfOutcome r = platform::WritePdf(stream, platform::SystemPaper(), out);
  if (out_name) {
    if (::close(out) != 0 && !r.error) {
      r.error = errno;
      r.message = std::strerror(errno);
    }
    if (!r.error && ::rename(tmp.c_str(), out_name) != 0) {
      r.error = errno;
      r.message = std::string(out_name) + ": " + std::strerror(errno);
    }
    if (r.error) ::unlink(tmp.c_str());
  }
  if (r.error) {
    std::fprintf(stderr, "voxtool pdf: %s: %s\n", from_stdin ? "standard input" : in_name,
                 r.message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace vox::tool
