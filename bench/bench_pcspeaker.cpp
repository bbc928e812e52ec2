// The PC speaker on an emulated PC (tests/rigs/pcspeaker-vm.sh): for each output, each tone's
// measured frequency against the timer's, its error and its length, from the recording.
#include "tests/support/pc_speaker_rig.h"

#include <cstdio>

// Runs the rig once, then matches recorded signals to expectedSignals() by position alone, and
// each signal's tones to the GuestSignalHz entry for its kind. Pitch errors are only printed; a
// skip or failure reported by the rig makes the exit status 1.
int main() {
    using namespace testsupport;
    const SpeakerRun run = runPcSpeakerRig(TILLORA_BUILD_DIR "/rigs/pcspeaker");
    if (!run.skipped.empty() || !run.failure.empty()) {
        std::printf("%s%s\n", run.skipped.c_str(), run.failure.c_str());
        return 1;
    }
    std::printf("%-8s %-32s %9s %9s %8s %8s\n", "output", "signal", "timer Hz", "heard Hz",
                "error %", "ms");
    for (std::size_t i = 0; i < run.signals.size() && i < expectedSignals().size(); ++i) {
        const Expected& e = expectedSignals()[i];
        const auto& hz = GuestSignalHz[std::size_t(e.kind)];
        const Signal& s = run.signals[i];
        // Stops at the shorter list, so a surplus tone or frequency gets no row.
        for (std::size_t t = 0; t < s.tones.size() && t < hz.size(); ++t) {
            const double want = timerHz(hz[t]);
            // The error is signed: 1010 Hz heard against 1000 prints 1.000, and a flat tone prints
            // negative.
            std::printf("%-8s %-32s %9.1f %9.1f %8.3f %8.1f\n", e.output.c_str(),
                        t == 0 ? e.what.c_str() : "", want, s.tones[t].hz,
                        100 * (s.tones[t].hz - want) / want, s.tones[t].lengthMs());
        }
        // Without tones the loop above printed nothing, so this row gives the signal's whole span.
        if (s.tones.empty())
            std::printf("%-8s %-32s sound for %.1f ms\n", e.output.c_str(), e.what.c_str(),
                        s.endMs - s.startMs);
    }
    std::printf("wall time of the boot and every case: %.0f s\n", run.seconds);
    return 0;
}
