// The sound-card output measured from a recording of it: each tone's length against the 66 ms the
// program held it, and the delay from the first Frequency assignment to the first sound captured.
// Then the real driver on the pcm output, 50 Call signals with `nproc` CPU-bound processes at the
// same nice level: p50, p99 and worst of the recorded tone lengths.
// Needs a PulseAudio with the null sink "testsink" (bench/run-pcm-bench.sh starts one).
#include "platform/profile/profile.h"
#include "platform/speaker/speaker_select.h"
#include "speaker/sound.h"
#include "tests/support/audio.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

snd_pcm_t* openCapture() {
    snd_pcm_t* in = nullptr;
    if (snd_pcm_open(&in, "pulse", SND_PCM_STREAM_CAPTURE, 0) < 0 ||
        snd_pcm_set_params(in, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000, 1,
                           20000) < 0)
        return nullptr;
    return in;
}

// The real driver on the pcm output, under load, recorded.
int driverUnderLoad(const std::string& driverExe) {
    snd_pcm_t* in = openCapture();
    if (!in)
        return 1;
    Capture capture;
    std::thread reader([&] { capture.run(in); });
    char dirTemplate[] = "/tmp/tillora-pcm-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate), ini = dir + "/Sonquel.Ini";
    std::ofstream(ini) << "[Main]\nEndprogram=0\n[Call]\nOne=1000\nTwo=2000\nThree=500\n";
    const pid_t driver = fork();
    if (driver == 0) {
        setenv("TILLORA_PROFILE_DIR", dir.c_str(), 1);
        setenv("TILLORA_SPEAKER", "pcm", 1);
        execl(driverExe.c_str(), driverExe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<pid_t> burners;
    for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i)
        if (const pid_t pid = fork(); pid == 0) {
            volatile unsigned long spin = 0;
            while (true)
                spin = spin + 1;
        } else {
            burners.push_back(pid);
        }
    const int signalsToPlay = 50;
    for (int s = 0; s < signalsToPlay; ++s) {
        platform::profile::writeString("Main", "DoCall", "1", ini);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (platform::profile::getString("Main", "DoCall", "0", ini, 16) != "0" &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(s % 2 ? 100 : 500));
    }
    for (pid_t pid : burners) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(driver, SIGTERM);
    waitpid(driver, nullptr, 0);
    capture.stop = true;
    reader.join();
    snd_pcm_close(in);
    std::filesystem::remove_all(dir);
    const auto found = testsupport::findSignals(capture.rec, {994.318, 1988.636, 497.159});
    std::vector<double> lengths;
    for (const auto& signal : found)
        for (const auto& tone : signal.tones)
            lengths.push_back(tone.lengthMs());
    std::vector<double>& sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty())
        return 1;
    std::printf("the driver on pcm under load (%ld CPU burners), %zu of %d signals recorded:\n",
                sysconf(_SC_NPROCESSORS_ONLN), found.size(), signalsToPlay);
    std::printf("  tone length: p50 %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms (%zu tones)\n",
                sorted[sorted.size() / 2],
                sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], sorted.front(),
                sorted.back(), sorted.size());
    return 0;
}

int main(int, char** argv) {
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
        Sound::TSound snd(nullptr, *speaker->bus);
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
    return driverUnderLoad(std::filesystem::path(argv[0]).parent_path().parent_path() /
                           "tillora-sound");
}
