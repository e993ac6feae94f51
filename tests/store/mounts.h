// Mounts (two by default) of one folder through the file-server stand-in, the stand-in for two
// client machines sharing a network folder: each mount keeps its own page cache,
// as a network client does, and forwards byte-range locks to the folder below
// with one owner per open file, so that they exclude each other across the
// mounts and between two stations on one mount.
#pragma once

#include "support/net_mounts.h"

namespace vox::store::test {

inline std::string NetfsProgram() { return std::string(VOX_BINARY_DIR) + "/tests/vox_netfs"; }

class TwoMounts : public vox::test::NetMounts {
 public:
  explicit TwoMounts(const std::string& folder, int count = 2) : NetMounts(folder, count, NetfsProgram()) {}
};

}  // namespace vox::store::test
