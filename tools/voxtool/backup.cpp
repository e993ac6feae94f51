// voxtool backup: a consistent copy of the catalogue's files, taken under the
// file locks of both file sets (the recording set first, as every station that
// takes both takes them), so that no operation is half copied and a new
// recording (the form's, or an import's batch) is never copied without the
// control record raised after it, which its station raises under the same lock.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "catalogue/files.h"
#include "platform/env.h"
#include "platform/exit.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "tools/voxtool/commands.h"
#include "tools/voxtool/text.h"

namespace vox::tool {
namespace {

// Copies one file and makes the copy durable; errno on failure. The catalogue's
// file is read through the file layer, which refuses a link or anything but a
// regular file (a link planted there would copy some other file into the
// backup) and takes a folder of any path length; the copy is made afresh, never
// through a name someone put in the target first.
int CopyFile(const std::string& from, const std::string& to) {
  std::unique_ptr<platform::EnvFile> in;
  if (int rc = platform::DefaultEnv()->Open(from, platform::OpenMode::kReadOnly, &in)) return rc;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return errno;
  int err = 0;
  std::vector<char> buf(1 << 16);
  for (uint64_t at = 0;;) {
    size_t n = 0;
    err = in->Read(at, buf.data(), buf.size(), &n);
    if (err || n == 0) break;
    at += n;
    for (size_t done = 0; done < n && !err;) {
      ssize_t w = ::write(out, buf.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) err = w < 0 ? errno : EIO;
      else done += size_t(w);
    }
    if (err) break;
  }
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  return err;
}

}  // namespace

bool RunBackup(const std::string& dir, const std::string& target, std::string* error) {
  namespace fs = std::filesystem;
  AlbBuffer b{};
  CtlBuffer c{};
  store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
  store::DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir);
  for (store::DataFile* f : {&alb, &ctl}) {
    if (!platform::DefaultEnv()->Exists(dir + "/" + f->decl().data_name)) {
      *error = "no catalogue in " + dir + " (" + f->decl().data_name + " is missing)";
      return false;
    }
    f->Open();
    if (store::ErrorCode() != 0) {
      *error = f->decl().data_name + ": " + store::ErrorText();
      return false;
    }
  }
  std::error_code ec;
  for (store::DataFile* f : {&alb, &ctl}) {
    if (fs::exists(target + "/" + f->decl().data_name, ec)) {
      *error = target + " already holds a catalogue";
      return false;
    }
  }
  const bool made = !fs::exists(target, ec);
  if (made && !fs::create_directories(target, ec)) {
    *error = "cannot create " + target + ": " + ec.message();
    return false;
  }
  std::vector<std::string> written;
  int err = 0;
  std::string failed;
  auto copy_set = [&](store::DataFile& f) {
    for (const auto& name : f.FileNames()) {
      if (err) return;
      if (!platform::DefaultEnv()->Exists(dir + "/" + name)) continue;
      err = CopyFile(dir + "/" + name, target + "/" + name);
      if (err == 0 || err != EEXIST) written.push_back(target + "/" + name);
      if (err) failed = name;
    }
  };
  alb.WhileLocked([&] {
    ctl.WhileLocked([&] {
      copy_set(alb);
      copy_set(ctl);
    });
  });
  if (!err) {
    int d = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      if (::fsync(d) != 0) err = errno;
      ::close(d);
    }
  }
  if (err) {
    for (const auto& w : written) fs::remove(w, ec);
    if (made) fs::remove(target, ec);
    *error = "cannot copy " + failed + " to " + target + ": " + std::strerror(err);
    return false;
  }
  return true;
}

int Backup(const std::string& dir, int argc, char** argv) {
  static const char kUsage[] =
      "usage: voxtool [-C DIR] backup TARGET\n"
      "Copies the catalogue's files into the folder TARGET (created when missing;\n"
      "refused when it already holds a catalogue) while stations keep working, and\n"
      "checks the copy. To restore, copy the files back while no station runs.\n"
      "Exit status 0 when the copy checks sound, 1 when the check finds damage.\n";
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "voxtool backup: %s\n%s", argc < 2 ? "no target folder named" : "unexpected argument",
                 kUsage);
    return 2;
  }
  const std::string target = argv[1];
  std::string error;
  try {
    if (!RunBackup(dir, target, &error)) {
      std::fprintf(stderr, "voxtool backup: %s\n", Printable(error).c_str());
      return 2;
    }
  } catch (const ProgramExit&) {
    return 2;
  }
  int bad = 0;
  for (const store::FileDecl* d : {&catalogue::AlbDecl(), &catalogue::CtlDecl()}) {
    for (const auto& p : store::CheckIntegrity(*d, target)) {
      std::fprintf(stderr, "voxtool backup: the copy of %s: %s\n", d->data_name.c_str(), Printable(p).c_str());
      ++bad;
    }
  }
  if (bad) return 1;
  std::fprintf(stderr, "voxtool backup: copied to %s and checked sound\n", Printable(target).c_str());
  return 0;
}

}  // namespace vox::tool
