#pragma once

#include <string>

// The start of a run on an emulated PC (tests/rigs/*-vm.sh): the rig's prepare step, then a
// fresh share for the guest.
namespace testsupport {

struct EmulatedPc {
    std::string skipped; // why the rig cannot be had here (the script's exit 77); "" otherwise
    std::string failure; // what went wrong preparing it; "" when it is ready
    std::string share;   // RIG/last-run, emptied for this run and kept after it for a look
    bool ready() const { return skipped.empty() && failure.empty(); }
};

// Runs `script prepare rigDir`; where it is ready, empties the share.
EmulatedPc prepareEmulatedPc(const std::string& script, const std::string& rigDir);

} // namespace testsupport
