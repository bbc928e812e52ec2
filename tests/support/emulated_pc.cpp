/*
 * Runs a rig script's prepare step and turns its exit status into a skip, a failure or an emptied
 * share folder.
 */
#include "emulated_pc.h"

#include "process.h"

#include <filesystem>

namespace testsupport {

EmulatedPc prepareEmulatedPc(const std::string& script, const std::string& rigDir) {
    EmulatedPc pc;
    const auto prepared = shellOutput(script + " prepare " + rigDir);
    if (prepared.status == 77)
        pc.skipped = prepared.output;
    else if (prepared.status != 0)
        pc.failure = "preparing the emulated PC failed: " + prepared.output;
    if (!pc.ready())
        return pc;
    pc.share = rigDir + "/last-run";
    // Clears what an earlier run left; a folder that does not exist is no error here.
    std::filesystem::remove_all(pc.share);
    std::filesystem::create_directories(pc.share);
    return pc;
}

} // namespace testsupport
