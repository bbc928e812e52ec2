#pragma once

#include "audio.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The emulated PC of tests/rigs/pcspeaker-vm.sh, booted once to run tests/rigs/pcspeaker-guest.sh:
// the real driver on each PC-speaker output of Debian's own kernel, the speaker recorded. The
// recording is split into the signals the guest asked for, in its order.
namespace testsupport {

enum class SignalKind { Call, Sale, Error };

// The frequencies the guest's profile file sets, by signal.
inline const std::array<std::vector<double>, 3> GuestSignalHz = {{
    {1000, 2000, 500},
    {1500, 2500, 3000},
    {4000, 1100, 700},
}};

// What the PC's timer plays for a setting: the speaker component loads 1,200,000 div f.
double timerHz(double hz);

// The signals in the order the guest asks for them: each output's Call, Sale, Error and the Sale
// it interrupts with SIGTERM (evdev, console, ports); auto's Sale and two on a busy guest; the Sale
// interrupted with SIGKILL on evdev, console, ports. The last case (no pcspkr module) plays none.
struct Expected {
    std::string output;
    SignalKind kind;
    std::string what;
};
const std::vector<Expected>& expectedSignals();

struct SpeakerRun {
    std::string skipped;                     // why the rig cannot run here; "" when it ran
    std::string failure;                     // what went wrong in a run that should have worked
    std::vector<Signal> signals;             // as recorded, each split by its expected kind
    std::map<std::string, std::string> logs; // each case's standard error, by case name
    std::string status;                      // the guest's line per driver end
    std::vector<std::pair<int, int>> writes; // every guest write to 0x42, 0x43, 0x61: port, byte
    double seconds = 0;                      // wall time of the boot and the cases
    double recordingMs = 0;                  // length of the recording
};

// Prepares the rig under `rigDir` (kernel and initramfs, kept for later runs) and runs it.
SpeakerRun runPcSpeakerRig(const std::string& rigDir);

} // namespace testsupport
