#pragma once

#include <string>

namespace testsupport {

// A built file (a path under the build tree: "tillora-ctl", "windows-x86_64/tillora-ctl.exe")
// where every account the tests run programs as can reach it: in the build tree itself where
// other accounts may enter every folder above it, else in a copy that this test process makes
// once in a folder of its own under the system's temporary directory (a clone in a home folder
// of mode 0700 is out of their reach). The driver's launcher and the driver proper go together.
std::string program(const std::string& relative);

} // namespace testsupport
