// The two file declarations, the global buffers and the program's two files.
#include "catalogue/files.h"

#include "catalogue/fold.h"

namespace vox {

// The global buffers, zero-filled; AlbFile and CtlFile read and write through them.
AlbBuffer ALB{};
CtlBuffer CTL{};

}  // namespace vox

namespace vox::catalogue {

using store::DataFile;
using store::FieldType;
using store::FileDecl;

const FileDecl& AlbDecl() {
  // The static is built once, on first call, by the lambda.
  static const FileDecl decl = [] {
    FileDecl d;
    d.prefix = "ALB";
    d.data_name = "VOXMERIL.DAT";
    // Field order sets the byte layout: TAPE_NUM first at offset 0, where other code reads it with
    // memcpy, and 78 bytes in all.
    d.fields = {
        {"ALB:TAPE_NUM", FieldType::Int16, 2},   {"ALB:REC_TYPE", FieldType::Text, 1},
        {"ALB:GROUP_NAME", FieldType::Text, 30}, {"ALB:ALBUM_NAME", FieldType::Text, 30},
        {"ALB:ORDER_NUM", FieldType::Text, 12},  {"ALB:YEAR_RELEA", FieldType::Int16, 2},
        {"ALB:REORDER", FieldType::Text, 1},
    };
    d.notes_len = kAlbNotesLen;
    // Keys name field indexes: NUM_KEY field 0, GRP_KEY fields 2 then 0, ALBUM_KEY field 3; the
    // two with the fold table compare case folded.
    d.keys = {
        {"ALB:NUM_KEY", {0}, false},
        {"ALB:GRP_KEY", {2, 0}, true, kFoldTable.data()},
        {"ALB:ALBUM_KEY", {3}, true, kFoldTable.data()},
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
    d.fields = {{"CTL:TAPE_NUM", FieldType::Int32, 4}};
    return d;
  }();
  return decl;
}

DataFile& AlbFile() {
  // Built on first call and bound to the current folder, ".".
  static DataFile file(AlbDecl(), ALB.record(), ALB.NOTES, ".");
  return file;
}

DataFile& CtlFile() {
  static DataFile file(CtlDecl(), CTL.record(), nullptr, ".");
  return file;
}

}  // namespace vox::catalogue
