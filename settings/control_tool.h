#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace settings {

// tillora-ctl: the point-of-sale side of the command and settings file, for scripts and people.
// Returns the exit status: 0 done, 1 a write was refused, 2 wrong usage or bad settings, 3 no
// driver played the signal in time (--wait) or none serves the directory (status), 4 the signal
// was taken by a driver whose speaker output is silent (--wait).
int runControlTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace settings
