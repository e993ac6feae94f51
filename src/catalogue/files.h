// The catalogue's two files: the recording file (records, notes, three keys)
// and the control file (one record), their declarations, and the two files the
// program works on, on the global buffers in the current folder.
#pragma once

#include "catalogue/records.h"
#include "store/file.h"

namespace vox::catalogue {

// The recording file's keys, as DataFile::SetOrder numbers them (0 is
// record-number order).
enum AlbKey : int {
  kNumKey = 1,    // ALB:NUM_KEY: recording number
  kGrpKey = 2,    // ALB:GRP_KEY: artist (case folded), then recording number
  kAlbumKey = 3,  // ALB:ALBUM_KEY: recording name (case folded)
};

const store::FileDecl& AlbDecl();  // the recording file
const store::FileDecl& CtlDecl();  // the control file

store::DataFile& AlbFile();
store::DataFile& CtlFile();

}  // namespace vox::catalogue
