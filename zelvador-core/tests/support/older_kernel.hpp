// Takes away, for one test, the kernel's ways the folder guards use (opening
// beneath a folder, telling an entry's mount), as an older kernel or a
// sandbox would, and gives them back afterwards.
#pragma once

#include "workspace/workspace.hpp"

namespace zelvador::test {

class OlderKernel {
 public:
  OlderKernel(workspace::MountIdWays ways, bool openat2) { use(ways, openat2); }
  ~OlderKernel() { use({}, true); }
  OlderKernel(const OlderKernel&) = delete;
  OlderKernel& operator=(const OlderKernel&) = delete;

 private:
  static void use(workspace::MountIdWays ways, bool openat2) {
    workspace::use_mount_id_ways(ways);
    workspace::use_openat2(openat2);
  }
};

}  // namespace zelvador::test
