// The file engine's shared basics: byte buffers, the files' ids, the failure an
// operation throws and its codes, and the names of a set's companion files.
// Every part of the engine (block cache, journal, file lock) and the engine
// itself use them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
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
