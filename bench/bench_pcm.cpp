// The sound-card output measured from a recording of it: each tone's length against the 66 ms the
// program held it, and the delay from the first Frequency assignment to the first sound captured.
// Needs a PulseAudio with the null sink "testsink" (bench/run-pcm-bench.sh starts one).
#include "platform/speaker_select.h"
#include "speaker/sound.h"
#include "tests/support/audio.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Captures the sink's monitor through ALSA, noting when each chunk arrived.
struct Capture {
    testsupport::Recording rec{48000, {}};
    std::vector<std::pair<std::size_t, Clock::time_point>> arrivals; // end sample, time
    std::atomic<bool> stop{false};

    void run(snd_pcm_t* pcm) {
        std::vector<std::int16_t> chunk(240);
        while (!stop) {
            snd_pcm_sframes_t n = snd_pcm_readi(pcm, chunk.data(), chunk.size());
            if (n < 0) {
                snd_pcm_recover(pcm, int(n), 1);
                continue;
            }
            rec.samples.insert(rec.samples.end(), chunk.begin(), chunk.begin() + n);
            arrivals.push_back({rec.samples.size(), Clock::now()});
        }
    }
    Clock::time_point timeOf(double ms) const {
        const auto sample = std::size_t(ms * 48.0);
        for (auto [end, at] : arrivals)
            if (end > sample)
                return at -
                       std::chrono::microseconds(std::int64_t(double(end - sample) * 1e6 / 48000));
        return arrivals.back().second;
    }
};

} // namespace

int main() {
    ::setenv("PULSE_SOURCE", "testsink.monitor", 1);
    snd_pcm_t* in = nullptr;
    if (snd_pcm_open(&in, "pulse", SND_PCM_STREAM_CAPTURE, 0) < 0 ||
        snd_pcm_set_params(in, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000, 1,
                           20000) < 0) {
        std::fprintf(stderr, "bench_pcm: cannot capture from PulseAudio's testsink.monitor\n");
        return 1;
    }
    Capture capture;
    std::thread reader([&] { capture.run(in); });

    const int signalsToPlay = 20;
    std::vector<Clock::time_point> firstAssignment;
    std::vector<double> held; // how long each tone was really held, ms
    {
        auto speaker = platform::openSpeaker("pcm");
        Sound::TSound snd(nullptr, speaker->bus.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int s = 0; s < signalsToPlay; ++s) {
            firstAssignment.push_back(Clock::now());
            Clock::time_point since = firstAssignment.back();
            for (quint16 f : {quint16(1000), quint16(2000), quint16(500), quint16(0)}) {
                const auto now = Clock::now();
                if (f != 1000)
                    held.push_back(std::chrono::duration<double, std::milli>(now - since).count());
                since = now;
                snd.SetFrequency(f);
                if (f)
                    std::this_thread::sleep_for(std::chrono::milliseconds(66));
            }
            // alternate a poll's pause with a pause long enough for the stream to stop
            std::this_thread::sleep_for(std::chrono::milliseconds(s % 2 ? 100 : 600));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    capture.stop = true;
    reader.join();
    snd_pcm_close(in);

    const auto found = testsupport::findSignals(capture.rec, {994.318, 1988.636, 497.159});
    if (found.size() != std::size_t(signalsToPlay)) {
        std::printf("found %zu signals in the recording instead of %d\n", found.size(),
                    signalsToPlay);
        return 1;
    }
    double sumError = 0, worstError = 0, worstAgainstHeld = 0;
    int tones = 0, gaps = 0;
    std::vector<double> delays;
    for (int s = 0; s < signalsToPlay; ++s) {
        gaps += found[s].gapInside;
        for (const auto& tone : found[s].tones) {
            const double error = tone.lengthMs() - 66.0;
            sumError += error;
            worstError = std::max(worstError, std::abs(error));
            worstAgainstHeld = std::max(worstAgainstHeld, std::abs(tone.lengthMs() - held[tones]));
            ++tones;
        }
        delays.push_back(std::chrono::duration<double, std::milli>(
                             capture.timeOf(found[s].startMs) - firstAssignment[s])
                             .count());
    }
    std::sort(delays.begin(), delays.end());
    std::printf("pcm output, %d signals of 3 tones held 66 ms each:\n", signalsToPlay);
    std::printf("  tones found:                 %d (signals with a gap: %d)\n", tones, gaps);
    std::printf("  tone length error:           mean %+.3f ms, worst %.3f ms\n", sumError / tones,
                worstError);
    std::printf(
        "  against the time really held: worst %.3f ms (the rest is the sleeps' overshoot)\n",
        worstAgainstHeld);
    std::printf("  first assignment to sound:   median %.1f ms, worst %.1f ms "
                "(includes the monitor's capture latency)\n",
                delays[delays.size() / 2], delays.back());
    return 0;
}
