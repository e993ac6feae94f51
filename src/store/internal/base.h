// The file engine's shared basics: byte buffers, the files' ids, the failure an
// operation throws and its codes, and the names of a set's companion files.
// Every part of the engine (block cache, journal, file lock) and the engine
// itself use them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "store/file.h"

namespace vox::store {

using platform::DefaultEnv;
using platform::EnvFile;
using platform::OpenMode;

using Bytes = std::vector<uint8_t>;

// The files of a set by id, as the block cache, the network flush and the
// journal's writes (on disk: WriteHeader::file) number them.
inline constexpr int kDatId = 0;  // the data file
inline constexpr int kMemId = 1;  // the notes file
constexpr int KeyId(int k) { return 2 + k; }  // key file k (0-based)

// The engine's mutable state shared by every file (engine.cpp): the error code of
// the last operation, the lock wait limit, and whether a recovery has happened.
extern int g_code;
extern int g_wait_limit;
extern bool g_recovered;  // after one recovery the limit no longer applies

// A failure inside an operation: the code for the report's "ERROR CODE:" line and
// the errno for its "DOS ERROR :" line. Damage found in a file uses EUCLEAN.
struct StoreError {
  int code;
  int err;
  const char* text = nullptr;  // replaces the operation's text when set
  std::string detail = {};     // further lines of the report, one per '\n'
};

// The report's line for a key file that cannot be used.
inline std::string RebuildHint() {
  return "The keys can be rebuilt from the records: voxtool rebuild-keys";
}

[[noreturn]] inline void Damaged(int code) {
  throw StoreError{code, EUCLEAN};
}

inline void Check(int rc, int code = 0) {
  if (rc != 0) throw StoreError{code, rc};
}

inline uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Put32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}
inline uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Put16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

inline int OpenCode(int err) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return kAccessDenied;
    case ENOMEM:
      return kInsufficientMemory;
    default:
      return -1;
  }
}

// What is wrong with a name of the set that the file layer refused to open as
// it is (a link, or not a regular file); empty for any other failure.
inline std::string PlantedName(int err, const std::string& path) {
  if (err != ELOOP && err != ENXIO) return {};
  const std::string name = path.substr(path.rfind('/') + 1);
  return name + (err == ELOOP ? " is a symbolic link" : " is not a regular file") +
         ": the files of a catalogue are never written through a link or to a device";
}

// Opens a file of the set; a planted name (PlantedName) is a failure that names
// it, whatever the caller would do with other errors.
inline int OpenOwn(platform::Env* env, const std::string& path, OpenMode mode,
                   std::unique_ptr<EnvFile>* f) {
  int rc = env->Open(path, mode, f);
  std::string planted = PlantedName(rc, path);
  if (!planted.empty())
    throw StoreError{kAccessDenied, rc, nullptr,
                     planted + "\nRemove it or put the catalogue's own file there; nothing was written"};
  return rc;
}

// Appends lines, each ended by CR LF, and an empty line to the file at path, a
// report that outlives the program; a planted name gets nothing.
inline void AppendReport(platform::Env* env, const std::string& path,
                         const std::vector<std::string>& lines) {
  std::unique_ptr<EnvFile> f;
  if (env->Open(path, OpenMode::kAppend, &f) != 0) return;
  std::string all;
  for (const auto& line : lines) all += line + "\r\n";
  all += "\r\n";
  uint64_t end = 0;  // the file is opened to append; the offset is for the file layer's record
  if (f->Size(&end) == 0) f->Write(end, all.data(), all.size());
}

inline std::string KeyFileName(const std::string& data_name, int index) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string base = data_name.substr(0, data_name.rfind('.'));
  return base + ".K" + digits[(index / 36) % 36] + digits[index % 36];
}

inline std::string Companion(const std::string& data_name, const char* ext) {
  return data_name.substr(0, data_name.rfind('.')) + "." + ext;
}

// A write of an operation: the bytes for [off, off + data.size()) of file `file`.
struct Pending {
  int file;
  uint64_t off;
  Bytes data;
};

}  // namespace vox::store
