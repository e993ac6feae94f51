// The file facility: one engine, driven by a file declaration, serving every
// record file of the program alike. Operations act on the file's buffer and
// set the error code; failures that are not returned codes are fatal (hooks.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vox::platform {
class Env;  // the operating system beneath the engine (platform/env.h)
}  // namespace vox::platform

namespace vox::store {

using platform::Env;

enum class FieldType : uint8_t { Int16, Int32, Text };

struct FieldDecl {
  std::string name;  // as in the file's name table, e.g. "ALB:GROUP_NAME"
  FieldType type;
  int width;         // bytes
};

struct KeyDecl {
  std::string name;             // e.g. "ALB:GRP_KEY"
  std::vector<int> components;  // field indexes, most significant first
  bool duplicates;
  // 256 bytes: the key byte of each byte of a text field (a case rule); null:
  // text fields go into the key as stored.
  const uint8_t* fold = nullptr;
};

struct FileDecl {
  std::string prefix;     // "ALB"
  std::string data_name;  // "VOXMERIL.DAT"
  std::vector<FieldDecl> fields;
  int notes_len = 0;      // 0: no notes file
  std::vector<KeyDecl> keys;
  int record_len() const;
};

// Returned error codes (the rest are fatal).
enum Code : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInsufficientMemory = 8,
  kRecordNotAvailable = 33,
  kRecordNotFound = 35,
  kInvalidKeyFile = 38,
  kDuplicateKey = 40,
  kKeyFileMustBeRebuilt = 46,
  kInvalidRecordDeclaration = 47,
  kFileAlreadyOpen = 51,
};

const char* CodeText(int code);  // "" for 0

// The error code and text of the last file operation (any file).
int ErrorCode();
const char* ErrorText();

class DataFile {
 public:
  // record: the buffer of decl.record_len() bytes; notes: decl.notes_len bytes or null.
  // dir: the folder that holds the files ("." for the program).
  DataFile(const FileDecl& decl, uint8_t* record, char* notes, std::string dir = ".",
           Env* env = nullptr);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  void Open();
  void Create();
  void Close();
  void Clear();                  // buffers blank/zero; no file access
  void SetOrder(int key = 0);    // 0: record-number order; 1..: the declaration's keys
  bool Eof();
  void Next();
  void Get(int32_t record_number);
  void Hold();                   // arms a hold for the next read (waits while held elsewhere)
  void Release();
  void Put();
  // Adds the buffers as a new record. `then`, when given, runs after the commit
  // while the file lock is still held (another file set's lock may be taken
  // there, this set's first); it does not run when the add is refused.
  void Add(const std::function<void()>& then = {});
  void Delete();
  int32_t Pointer() const;
  // A hint that a long pass of reads follows (the share of free memory it may
  // use to read ahead) and that it has ended. The engine reads ahead on its own
  // and keeps blocks only while no other station changes the file, so both only
  // set the error code 0; Buffer is fatal ("ERROR IN BUFFER") on a file that is
  // not open, as every read would be.
  void Buffer(double fraction_of_free_memory);
  void DropBuffer();

  bool is_open() const;
  const FileDecl& decl() const;
  const std::string& dir() const;
  Env* env() const;

  // Whether record `record_number` is stored, asked in one locked operation.
  // Nothing else changes: buffers, position, current record and error code.
  bool HasRecord(int32_t record_number);

  // How many records the file holds now, for sizing what a pass will read (another
  // station may add or delete before the pass). Served from the cache when the
  // header shows nothing changed, else asked in one locked operation. Nothing else
  // changes: buffers, position, current record and error code. 0 when not open.
  int32_t RecordCount();

  // A number that moves with every change any station makes to the file (the
  // header's change sequence and journal generation), so that a copy of the
  // file's contents can tell whether it is still current. Served from the cache
  // when the header shows nothing changed, else asked in one locked operation.
  // Nothing else changes: buffers, position, current record and error code.
  // 0 when not open.
  uint64_t ChangeStamp();

  // Stores `record` (blank notes) as record number 1 when the file has no record 1,
  // in one locked operation, so that two stations starting at once write it once.
  // Returns true when it wrote. The buffers are not touched; the error code is 0
  // afterwards when the file is open.
  bool EnsureRecordOne(const uint8_t* record);

  // Adds up to n records in one locked operation with one journal entry, so that
  // all of them are stored or, after a crash, none. records: n records of
  // record_len bytes one after another; notes: n notes blocks (null: blank).
  // A record whose unique key another record has (one stored, or one earlier in
  // the batch) is not added: codes[i] is then 40, else 0. The operation stops
  // early, after the record that brings its journal entry past about
  // `budget` bytes, and returns how many records it took (added or refused).
  // `then`, when given, runs after the commit while the file lock is still held
  // (another file set's lock may be taken there, this set's first). The current
  // record becomes the last one added. The buffers are not touched. The error
  // code is then 40 when no record was added (all were refused), else 0.
  static constexpr size_t kBatchBudget = 512u << 10;
  int AddBatch(const uint8_t* records, const char* notes, int n, int* codes,
               size_t budget = kBatchBudget, const std::function<void()>& then = {});

  // Runs fn under the file lock, after completing an operation that a dead
  // station left half applied, so that the set's files hold whole operations
  // only while fn runs (a consistent copy). Opens the file when it is not open.
  void WhileLocked(const std::function<void()>& fn);

  // The names (without the folder) of the set's files: the data file, the notes
  // file when there is one, the key files and the journal.
  std::vector<std::string> FileNames() const;

  // The record buffer the file was made with.
  const uint8_t* RecordBuffer() const;

  // Compares the files' lengths, the journal, records, notes, every key entry and
  // the free list under the file lock, as the next open's replay would leave them;
  // returns the problems found (empty when the file is sound). Changes nothing:
  // a file that is not open is opened for the check alone, creating nothing.
  std::vector<std::string> CheckIntegrity();

  // Rebuilds every key file from the records under the file lock (creating key
  // files that are missing). Fatal "Unable to Rebuild Keys" when it cannot.
  void RebuildKeys();

  // Salvages a damaged file set under the file lock and returns what it did and
  // what was lost: a journal damaged in the middle has only the whole entries
  // after the damage applied, records and notes that the files no longer hold
  // are given up (missing notes made blank), the free list, counts and keys are
  // made from the records, and the journal starts afresh. The file is closed
  // afterwards. Fatal "Unable to Repair" when it cannot.
  std::vector<std::string> Repair();

 private:
  friend std::vector<std::string> CheckIntegrity(
      const FileDecl&, const std::string&, Env*, const std::function<void(int32_t, const uint8_t*)>&);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lock wait limit in seconds (0: no limit); start-up sets 60. Setting it applies
// it again after an earlier recovery.
void SetLockWaitLimit(int seconds);

// The integrity check of a file in a folder, for tests and the check tool.
// each_record, when given, sees every live record (number, bytes) as checked.
std::vector<std::string> CheckIntegrity(
    const FileDecl& decl, const std::string& dir = ".", Env* env = nullptr,
    const std::function<void(int32_t rn, const uint8_t* record)>& each_record = {});

}  // namespace vox::store
