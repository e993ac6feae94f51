// voxtool pdf: a saved printer stream (one list or many) as a PDF, on the
// user's paper size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pdf_render.h"
#include "tools/voxtool/commands.h"
#include "tools/voxtool/output.h"
#include "tools/voxtool/text.h"

namespace vox::tool {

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

  const bool from_stdin = !in_name || std::strcmp(in_name, "-") == 0;
  const char* in_what = from_stdin ? "standard input" : in_name;
  int in = from_stdin ? 0 : ::open(in_name, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::fprintf(stderr, "voxtool pdf: %s: %s\n", in_what, std::strerror(errno));
    return 1;
  }
  struct InputCloser {
    int fd;
    ~InputCloser() {
      if (fd > 0) ::close(fd);
    }
  } closer{in};

  std::string why;
  if (!platform::LoadPdfFont(&why)) {
    std::fprintf(stderr, "voxtool pdf: %s\n", why.c_str());
    return 1;
  }
  // A named output is written as voxtool's outputs are: a device or FIFO in
  // place, a regular file beside it and put in its place when complete, so
  // that a failure never leaves half a file or spoils the file that was there.
  int out = 1;
  NamedOutput named;
  if (out_name) {
    std::string error;
    if (!named.Open(out_name, &error)) {
      std::fprintf(stderr, "voxtool pdf: %s\n", Printable(error).c_str());
      return 1;
    }
    out = named.fd();
  }
  // The stream is read and turned into pages a piece at a time, so that a
  // stream of any length takes no more memory than its largest sheet.
  platform::PdfOutcome r;
  {
    platform::PdfWriter writer(platform::SystemPaper(), out);
    std::vector<char> buf(1 << 16);
    int read_error = 0;
    for (;;) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_error = errno;
      if (n <= 0 || !writer.Feed(std::string_view(buf.data(), size_t(n)))) break;
    }
    r = writer.Finish();
    if (read_error) {
      r.error = read_error;
      r.message = std::strerror(read_error);
    }
  }
  if (out_name && !r.error) {
    std::string error;
    if (!named.Commit(&error)) {
      r.error = EIO;
      r.message = error;
    }
  }
  if (r.error) {
    std::fprintf(stderr, "voxtool pdf: %s: %s\n", in_what, Printable(r.message).c_str());
    return 1;
  }
  return 0;
}

}  // namespace vox::tool
