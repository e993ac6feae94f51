// Shared helpers for voxtool's tests: a fresh catalogue folder per test,
// recordings stored directly, files written and read whole, and the import run
// with its report captured.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "catalogue/files.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "catalogue/control.h"
#include "store/store_fixture.h"
#include "tools/voxtool/commands.h"
#include "tools/voxtool/import.h"

namespace vox::tool::test {

using store::test::TempDir;
using store::test::SetText;
using store::test::Trim;

// The stream is a temporary, so the file is flushed and closed when this statement ends, before a
// test reads it; binary mode keeps CRLF line ends exactly as given.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads in binary mode, so a test sees the bytes as written (CRLF included), not translated line
// ends.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One stored recording, as the fields read back.
struct Stored {
  int16_t number;
  char type;
  // Text fields are held with Trim applied at their fixed widths (30, 30, 12), while notes keep
  // all 160 bytes, padding included.
  std::string artist, name, order;
  int16_t year;
  char reorder;
  std::string notes;  // the 160 bytes
  // The defaulted equality lets EXPECT_EQ compare whole maps of Stored, and operator<< below lets
  // gtest print the entries that differ.
  bool operator==(const Stored&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Stored& s) {
  return os << s.number << " " << s.type << " [" << s.artist << "] [" << s.name << "] [" << s.order << "] "
            << s.year << " " << s.reorder << " [" << s.notes << "]";
}

class VoxtoolTest : public ::testing::Test {
 protected:

  // Creates the catalogue in dir (both file sets, as start-up does).
  static void CreateCatalogue(const std::string& dir) {
    // Each file set is opened first and created only when it is not found, then opened again.
    // ASSERT_EQ ends only this helper on failure, not the calling test.
    AlbBuffer b{};
    CtlBuffer c{};
    store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
    store::DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir);
    for (store::DataFile* f : {&alb, &ctl}) {
      f->Open();
      if (store::ErrorCode() == store::kFileNotFound) {
        f->Create();
        f->Open();
      }
      ASSERT_EQ(store::ErrorCode(), 0);
    }
    catalogue::EnsureControlRecord(ctl);
  }

  // Adds a recording to the catalogue in dir and raises the control record.
  static void Add(const std::string& dir, const AlbBuffer& rec) {
    // A copy, because the DataFile is bound to this buffer's record and Add stores what the buffer
    // holds.
    AlbBuffer b = rec;
    CtlBuffer c{};
    store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
    store::DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir);
    alb.Open();
    ctl.Open();
    alb.Add();
    ASSERT_EQ(store::ErrorCode(), 0);
    catalogue::RaiseControl(ctl, c.TAPE_NUM, b.TAPE_NUM);
  }

  // The widths match the fields' sizes. For example, Rec(5, 'L', "Band", "Album") leaves order
  // empty, year 0, reorder 'N' and the notes padded blank.
  static AlbBuffer Rec(int16_t num, char type, const std::string& artist, const std::string& name,
                       const std::string& order = "", int16_t year = 0, char reorder = 'N',
                       const std::string& notes = "") {
    AlbBuffer b{};
    b.TAPE_NUM = num;
    b.REC_TYPE[0] = type;
    SetText(b.GROUP_NAME, 30, artist);
    SetText(b.ALBUM_NAME, 30, name);
    SetText(b.ORDER_NUM, 12, order);
    b.YEAR_RELEA = year;
    b.REORDER[0] = reorder;
    SetText(b.NOTES, 160, notes);
    return b;
  }

  // Every stored recording by number.
  static std::map<int16_t, Stored> ReadAll(const std::string& dir) {
    // Returns an empty map when the recording file cannot be opened. A repeated number keeps only
    // the last record read with it.
    std::map<int16_t, Stored> out;
    AlbBuffer b{};
    store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
    alb.Open();
    if (store::ErrorCode() != 0) return out;
    alb.SetOrder(0);
    while (!alb.Eof()) {
      alb.Next();
      out[b.TAPE_NUM] = Stored{b.TAPE_NUM,
                               b.REC_TYPE[0],
                               Trim(b.GROUP_NAME, 30),
                               Trim(b.ALBUM_NAME, 30),
                               Trim(b.ORDER_NUM, 12),
                               b.YEAR_RELEA,
                               b.REORDER[0],
                               std::string(b.NOTES, 160)};
    }
    return out;
  }

  // Gives -1 when control record 1 cannot be read.
  static int32_t Control(const std::string& dir) {
    CtlBuffer c{};
    store::DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir);
    ctl.Open();
    ctl.Get(1);
    return store::ErrorCode() == 0 ? c.TAPE_NUM : -1;
  }

  // Each file set must report no problems; the message names the file and the folder.
  static void ExpectSound(const std::string& dir) {
    for (const store::FileDecl* d : {&catalogue::AlbDecl(), &catalogue::CtlDecl()})
      EXPECT_EQ(store::CheckIntegrity(*d, dir), std::vector<std::string>{}) << d->data_name << " in " << dir;
  }

  // A failure is recorded but the test goes on with whatever text was returned.
  static std::string Export(const std::string& dir) {
    std::string csv, error;
    EXPECT_TRUE(ExportCsv(dir, &csv, &error)) << error;
    return csv;
  }

  // Runs an import of `content` (written to a file) into dir; the report
  // lands in *report.
  int Import(const std::string& dir, const std::string& content, ImportOptions o = {},
             std::string* report = nullptr, ImportSummary* sum = nullptr) {
    // Content is written only when no file is named; a named file is imported as it is, and
    // content is ignored.
    if (o.file.empty()) {
      o.file = work_ + "/in.csv";
      WriteFile(o.file, content);
    }
    char* buf = nullptr;
    size_t len = 0;
    // The memory stream's buffer and length are valid only after fclose, so the report is copied
    // after closing and freed afterwards.
    FILE* f = open_memstream(&buf, &len);
    int rc = RunImport(dir, o, f, sum);
    std::fclose(f);
    if (report) *report = std::string(buf, len);
    std::free(buf);
    return rc;
  }

  // Members initialise in declaration order, so both TempDirs exist before dir_ and work_ take
  // their paths.
  TempDir dir_tmp_{"voxstore"}, work_tmp_{"voxstore"};
  std::string dir_ = dir_tmp_.str();    // the catalogue
  std::string work_ = work_tmp_.str();  // input files, further folders
};

}  // namespace vox::tool::test
