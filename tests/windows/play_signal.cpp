// tillora-play-signal.exe: plays signals through the Windows speaker output, as the driver does:
// each step's frequency held 66 ms by the speaker component, then silence. The Linux tests run it
// under Wine and record what it plays. For each signal it prints how long each step was really
// held (from the start of one assignment to the start of the next), "held: 66.012 65.998 66.004",
// and how long after each step's deadline its sleep returned, "woke: 0.004 0.001 0.010" (a
// negative figure is a sleep that returned early; a positive one the machine's delay).
//   tillora-play-signal.exe [SIGNALS [HZ...]]   (default: 1 signal of 1000 2000 500)
// TILLORA_SPEAKER chooses the output as for the driver; PLAY_SIGNAL_PAUSE_MS sets the pause between
// signals (default 400).
#include "platform/speaker/realtime.h"
#include "platform/speaker/speaker_select.h"
#include "speaker/sound.h"

#include <windows.h>

#include <mmsystem.h> // after windows.h, which it needs

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using platform::sleepUntil;

int main(int argc, char** argv) {
    const int signals = argc > 1 ? std::atoi(argv[1]) : 1;
    std::vector<std::uint16_t> steps;
    for (int i = 2; i < argc; ++i)
        steps.push_back(std::uint16_t(std::atoi(argv[i])));
    if (steps.empty())
        steps = {1000, 2000, 500};
    const char* setting = std::getenv("TILLORA_SPEAKER");
    auto speaker = platform::openSpeaker(setting ? setting : "");
    if (!speaker) {
        std::fprintf(stderr, "tillora-play-signal: %s\n", speaker.result.reason.c_str());
        return 1;
    }
    std::fprintf(stderr, "tillora-play-signal: speaker output: %s\n", speaker->description.c_str());
    const char* pause = std::getenv("PLAY_SIGNAL_PAUSE_MS");
    const DWORD pauseMs = pause ? DWORD(std::atol(pause)) : 400;
    ::timeBeginPeriod(1);
    Sound::TSound snd(*speaker->bus);
    for (int s = 0; s < signals; ++s) {
        auto at = std::chrono::steady_clock::now();
        std::vector<std::chrono::steady_clock::time_point> changed;
        std::vector<double> woke;
        // A tone sounds from the step's first port write: each is timed from just before it.
        for (std::uint16_t f : steps) {
            changed.push_back(std::chrono::steady_clock::now());
            snd.SetFrequency(f);
            sleepUntil(at += std::chrono::milliseconds(66));
            woke.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at)
                    .count());
        }
        changed.push_back(std::chrono::steady_clock::now());
        snd.SetFrequency(0);
        std::printf("held:");
        for (std::size_t i = 0; i + 1 < changed.size(); ++i)
            std::printf(
                " %.3f",
                std::chrono::duration<double, std::milli>(changed[i + 1] - changed[i]).count());
        std::printf("\nwoke:");
        for (double ms : woke)
            std::printf(" %.3f", ms);
        std::printf("\n");
        ::Sleep(s + 1 < signals ? pauseMs : 400);
    }
    ::Sleep(600); // what is queued plays out
    ::timeEndPeriod(1);
    return 0;
}
