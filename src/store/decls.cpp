// The two file declarations, the global buffers, the program's two files, the
// error code of the last operation and the default hooks.
#include <cstdio>

#include "store/buffers.h"
#include "store/file.h"
#include "store/hooks.h"

namespace vox {

// The record buffers that AlbFile and CtlFile are bound to; every read fills them and every put or
// add takes its record from them.
AlbBuffer ALB{};
CtlBuffer CTL{};

}  // namespace vox

namespace vox::store {

// With its one 4-byte field, the CTL declaration gives 4.
int FileDecl::record_len() const {
  int n = 0;
  for (const auto& f : fields) n += f.width;
  return n;
}

const FileDecl& AlbDecl() {
  // Built once, on the first call; the key components below are indexes into this field list, so
  // reordering the fields changes what each key sorts by.
  static const FileDecl decl = [] {
    FileDecl d;
    d.prefix = "ALB";
    d.data_name = "VOXMERIL.DAT";
    d.fields = {
        {"ALB:TAPE_NUM", FieldType::Int16, 2},   {"ALB:REC_TYPE", FieldType::Text, 1},
        {"ALB:GROUP_NAME", FieldType::Text, 30}, {"ALB:ALBUM_NAME", FieldType::Text, 30},
        {"ALB:ORDER_NUM", FieldType::Text, 12},  {"ALB:YEAR_RELEA", FieldType::Int16, 2},
        {"ALB:REORDER", FieldType::Text, 1},
    };
    d.notes_len = kAlbNotesLen;
    // ALB:NUM_KEY is the tape number alone and refuses duplicates; ALB:GRP_KEY sorts by group name
    // (field 2), then tape number (field 0); ALB:ALBUM_KEY is the album name (field 3). Both of
    // these allow duplicates, so only the tape number makes an add or put fail with code 40.
    d.keys = {
        {"ALB:NUM_KEY", {0}, false},
        {"ALB:GRP_KEY", {2, 0}, true},
        {"ALB:ALBUM_KEY", {3}, true},
    };
    return d;
  }();
  return decl;
}

const FileDecl& CtlDecl() {
  static const FileDecl decl = [] {
    FileDecl d;
    d.prefix = "CTL";
    d.data_name = "VOX_CTL.DAT";
    // One 4-byte field, no notes and no keys, so this file can only be read in record-number
    // order.
    d.fields = {{"CTL:TAPE_NUM", FieldType::Int32, 4}};
    return d;
  }();
  return decl;
}

DataFile& AlbFile() {
  // Constructed on the first call and kept until the program ends; AlbDecl runs in its
  // initializer, so the declaration it refers to exists first.
  static DataFile file(AlbDecl(), ALB.record(), ALB.NOTES, ".");
  return file;
}

DataFile& CtlFile() {
  // The null notes pointer matches the declaration's notes_len of 0.
  static DataFile file(CtlDecl(), CTL.record(), nullptr, ".");
  return file;
}

const char* CodeText(int code) {
  switch (code) {
    case 0: return "";
    case 2: return "FILE NOT FOUND";
    case 3: return "PATH NOT FOUND";
    case 4: return "TOO MANY OPEN FILES";
    case 5: return "ACCESS DENIED";
    case 8: return "INSUFFICIENT MEMORY";
    case 33: return "RECORD NOT AVAILABLE";
    case 35: return "RECORD NOT FOUND";
    case 38: return "INVALID KEY FILE";
    case 40: return "CREATES DUPLICATE KEY";
    case 46: return "KEY FILE MUST BE REBUILT";
    case 47: return "INVALID RECORD DECLARATION";
    case 51: return "FILE ALREADY OPEN";
    default: return "";
  }
}

Hooks& GetHooks() {
  // As in decl.cpp: only the fatal, recovery and notice hooks print, and `waiting` does nothing.
  static Hooks hooks = [] {
    Hooks h;
    h.fatal = [](const std::vector<std::string>& report) {
      for (const auto& line : report) std::fprintf(stderr, "%s\n", line.c_str());
    };
    h.waiting = [] {};
    h.recovery = [](bool active, const std::string& name) {
      if (active) std::fprintf(stderr, "Recovery In Process: Recovering file %s\n", name.c_str());
    };
    h.notice = [](const std::string&, const std::vector<std::string>& lines) {
      for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    };
    return h;
  }();
  return hooks;
}

}  // namespace vox::store
