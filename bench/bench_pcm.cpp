// The sound-card output measured from a recording of the sound server's monitor: the delay from a
// request to its signal's first sample at the server, each tone's length against the 66 ms the
// program held it, and the gaps inside tones. First the output alone in this process (a request
// is the first Frequency assignment of a signal), once idle and once with `nproc` CPU-bound
// processes at the same nice level, 100 signals each; beside it, the same delay for a player
// spawned per request (the peer). Then the real drivers, each request written into their profile
// file and timed from the moment it is there, idle and busy, 50 each: the Linux driver, and the
// Windows driver under Wine (WASAPI, through Wine's PulseAudio driver into the same server) where
// Wine and the Windows build are there. Needs a PulseAudio with the null sink "testsink"
// (bench/run-pcm-bench.sh starts one).
#include "platform/profile/profile.h"
#include "platform/speaker/speaker_select.h"
#include "speaker/sound.h"
#include "tests/support/audio.h"
#include "wine_desktop.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

// The benchmark's side of the profile file (the driver under test has its own).
platform::profile::Service& profileService() {
    static platform::profile::Service service;
    return service;
}

const std::vector<double> CallHz{994.318, 1988.636, 497.159};

// Captures the sink's monitor through ALSA. Each chunk's arrival time, less what the capture
// stream still held (its own latency, which ALSA reports), dates the chunk's samples at the server.
struct Capture {
    testsupport::Recording rec{48000, {}};
    struct Chunk {
        std::size_t end; // one past its last sample
        Clock::time_point lastAt;
    };
    std::vector<Chunk> chunks;
    std::atomic<bool> stop{false};
    snd_pcm_t* pcm = nullptr;
    std::thread reader;

    bool open() {
        return snd_pcm_open(&pcm, "pulse", SND_PCM_STREAM_CAPTURE, 0) >= 0 &&
               snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                  48000, 1, 10000) >= 0;
    }
    void start() {
        reader = std::thread([this] { run(); });
    }
    void finish() {
        stop = true;
        reader.join();
        snd_pcm_close(pcm);
    }
    void run() {
        std::vector<std::int16_t> chunk(96);
        while (!stop) {
            snd_pcm_sframes_t n = snd_pcm_readi(pcm, chunk.data(), chunk.size());
            const auto at = Clock::now();
            if (n < 0) {
                snd_pcm_recover(pcm, int(n), 1);
                continue;
            }
            snd_pcm_sframes_t held = 0;
            if (snd_pcm_delay(pcm, &held) < 0 || held < 0)
                held = 0;
            rec.samples.insert(rec.samples.end(), chunk.begin(), chunk.begin() + n);
            chunks.push_back({rec.samples.size(), at - samples(held)});
        }
    }
    static Clock::duration samples(std::int64_t n) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(n) / 48000));
    }
    // When the sample `ms` into the recording reached the server.
    Clock::time_point timeOf(double ms) const {
        const auto sample = std::size_t(ms * 48.0);
        for (const Chunk& c : chunks)
            if (c.end > sample)
                return c.lastAt - samples(std::int64_t(c.end - 1 - sample));
        return chunks.back().lastAt;
    }
};

// `nproc` processes that spin at the caller's nice level until the object goes.
class Burners {
public:
    explicit Burners(bool on) {
        for (long i = 0; on && i < sysconf(_SC_NPROCESSORS_ONLN); ++i)
            if (const pid_t pid = fork(); pid == 0) {
                volatile unsigned long spin = 0;
                while (true)
                    spin = spin + 1;
            } else {
                pids_.push_back(pid);
            }
    }
    ~Burners() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

double percentile(std::vector<double> v, int p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * std::size_t(p) / 100)];
}

// The delay from each request to its signal's first sample at the server.
void printDelays(const Capture& capture, const std::vector<testsupport::Signal>& found,
                 const std::vector<Clock::time_point>& requested) {
    std::vector<double> delays;
    for (std::size_t s = 0; s < found.size() && s < requested.size(); ++s)
        delays.push_back(std::chrono::duration<double, std::milli>(
                             capture.timeOf(found[s].startMs) - requested[s])
                             .count());
    std::printf("  request to first sample at the server: median %.1f ms, p90 %.1f ms, p99 %.1f "
                "ms, worst %.1f ms\n",
                percentile(delays, 50), percentile(delays, 90), percentile(delays, 99),
                percentile(delays, 100));
}

// Where the recording does not hold the signals played: those that are not three tones.
void printOdd(const std::vector<testsupport::Signal>& found, int signals) {
    std::printf("  found %zu signals in the recording instead of %d; the odd ones:\n", found.size(),
                signals);
    for (const auto& signal : found)
        if (signal.tones.size() != 3 || signal.gapInside) {
            std::printf("    at %.1f ms:", signal.startMs);
            for (const auto& tone : signal.tones)
                std::printf(" %.1f ms of %.0f Hz", tone.lengthMs(), tone.hz);
            std::printf("\n");
        }
}

// The peer: a player spawned for each request, as a program without a stream of its own would
// sound a signal (pacat at its lowest latency, through the same server), 50 times.
int measureSpawnedPlayer(bool loaded) {
    char fileTemplate[] = "/tmp/tillora-call-XXXXXX";
    const int fd = mkstemp(fileTemplate);
    if (fd < 0)
        return 1;
    close(fd);
    const std::string raw = fileTemplate;
    // PulseAudio 16 aborts when many short-lived clients pass it memfd blocks on a busy machine
    // (its bug 824, "non-registered memfd ID"): the players send their samples over the socket.
    const std::string clientConf = raw + ".conf";
    std::ofstream(clientConf) << "enable-shm = no\nenable-memfd = no\n";
    {
        std::vector<std::int16_t> samples;
        for (double hz : CallHz)
            for (int i = 0; i < 66 * 48; ++i)
                samples.push_back(std::fmod(i * hz / 48000, 1.0) < 0.5 ? 8000 : -8000);
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   std::streamsize(samples.size() * sizeof samples[0]));
    }
    Capture capture;
    if (!capture.open())
        return 1;
    capture.start();
    const int signals = 50;
    std::vector<Clock::time_point> requested;
    std::size_t burning = 0;
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Burners burners(loaded);
        burning = burners.count();
        for (int s = 0; s < signals; ++s) {
            requested.push_back(Clock::now());
            if (const pid_t pid = fork(); pid == 0) {
                setenv("PULSE_CLIENTCONFIG", clientConf.c_str(), 1);
                execlp("pacat", "pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                       "--latency-msec=5", raw.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            } else {
                waitpid(pid, nullptr, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    capture.finish();
    std::filesystem::remove(raw);
    std::filesystem::remove(clientConf);
    const auto found = testsupport::findSignals(capture.rec, CallHz);
    std::printf("the peer, pacat --latency-msec=5 spawned per request, %s (%zu CPU burners), %zu "
                "of %d signals recorded:\n",
                loaded ? "every core busy" : "idle", burning, found.size(), signals);
    if (found.size() != std::size_t(signals))
        return 1;
    printDelays(capture, found, requested);
    return 0;
}

// The pcm output in this process: `signals` Call signals, 66 ms per tone, alternately a poll's
// pause apart and far enough apart for the stream to stop between them.
int measureOutput(bool loaded) {
    Capture capture;
    if (!capture.open()) {
        std::fprintf(stderr, "bench_pcm: cannot capture from PulseAudio's testsink.monitor\n");
        return 1;
    }
    capture.start();
    const int signals = 100;
    std::vector<Clock::time_point> requested;
    std::vector<double> held; // how long each tone was really held, ms
    std::size_t burning = 0;
    {
        auto speaker = platform::openSpeaker("pcm");
        Sound::TSound snd(*speaker->bus);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Burners burners(loaded);
        burning = burners.count();
        for (int s = 0; s < signals; ++s) {
            requested.push_back(Clock::now());
            Clock::time_point since = requested.back();
            for (std::uint16_t f :
                 {std::uint16_t(1000), std::uint16_t(2000), std::uint16_t(500), std::uint16_t(0)}) {
                const auto now = Clock::now();
                if (f != 1000)
                    held.push_back(std::chrono::duration<double, std::milli>(now - since).count());
                since = now;
                snd.SetFrequency(f);
                if (f)
                    std::this_thread::sleep_for(std::chrono::milliseconds(66));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(s % 2 ? 100 : 600));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    capture.finish();

    const auto found = testsupport::findSignals(capture.rec, CallHz);
    std::printf("pcm output, %s (%zu CPU burners), %d signals of 3 tones held 66 ms each:\n",
                loaded ? "every core busy" : "idle", burning, signals);
    if (found.size() != std::size_t(signals)) {
        printOdd(found, signals);
        return 1;
    }
    double worstAgainstHeld = 0;
    std::size_t tones = 0;
    int gaps = 0;
    std::vector<double> lengths;
    for (int s = 0; s < signals; ++s) {
        gaps += found[s].gapInside;
        if (found[s].gapInside) {
            std::printf("  signal %d has a gap inside; its tones (ms):", s);
            for (const auto& tone : found[s].tones)
                std::printf(" %.1f", tone.lengthMs());
            std::printf("\n");
        }
        for (const auto& tone : found[s].tones) {
            lengths.push_back(tone.lengthMs());
            if (tones < held.size())
                worstAgainstHeld =
                    std::max(worstAgainstHeld, std::abs(tone.lengthMs() - held[tones]));
            ++tones;
        }
    }
    printDelays(capture, found, requested);
    std::printf("  tones found %zu, signals with a gap inside %d\n", tones, gaps);
    std::printf("  tone length: p50 %.2f ms, min %.2f, max %.2f; against the time really held: "
                "worst %.2f ms\n",
                percentile(lengths, 50), percentile(lengths, 0), percentile(lengths, 100),
                worstAgainstHeld);
    return 0;
}

// A driver program as the benchmark starts it: its command line, what it adds to the
// environment, and its profile file.
struct DriverLaunch {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
    std::string ini;
    std::string log; // its standard error
};

// Writes a request and waits until the driver has cleared it (or a while has passed). `inFile`
// gets the moment the request was in the file: the write replaces the file by rename after
// flushing the new one to the disk, which takes a millisecond or more that is the writer's.
bool request(const std::string& ini, std::chrono::milliseconds timeout,
             Clock::time_point* inFile = nullptr) {
    profileService().writeString("Main", "DoCall", "1", ini);
    if (inFile)
        *inFile = Clock::now();
    const auto deadline = Clock::now() + timeout;
    while (profileService().getString("Main", "DoCall", "0", ini, 16) != "0")
        if (Clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

// The real driver on the pcm output, recorded: from each request in its file to the signal's
// first sample at the server, and the tones' lengths. The requests come alternately a
// poll's pause apart and far enough apart for the stream to stop between them.
int measureDriver(const DriverLaunch& launch, bool loaded) {
    std::ofstream(launch.ini) << "[Main]\nEndprogram=0\n[Call]\nOne=1000\nTwo=2000\nThree=500\n";
    const pid_t driver = fork();
    if (driver == 0) {
        for (const auto& [name, value] : launch.env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& arg : launch.argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int log = open(launch.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDERR_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Served once: the driver runs (under Wine it takes seconds to start), its stream is known.
    if (!request(launch.ini, std::chrono::seconds(90))) {
        std::printf("%s: served no request\n", launch.name.c_str());
        kill(driver, SIGTERM);
        waitpid(driver, nullptr, 0);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Capture capture; // opened now: it would record what the server played since
    if (!capture.open()) {
        kill(driver, SIGTERM);
        waitpid(driver, nullptr, 0);
        return 1;
    }
    capture.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int signals = 50;
    std::vector<Clock::time_point> requested;
    std::size_t burning = 0;
    {
        const Burners burners(loaded);
        burning = burners.count();
        for (int s = 0; s < signals; ++s) {
            requested.push_back({});
            request(launch.ini, std::chrono::seconds(3), &requested.back());
            std::this_thread::sleep_for(std::chrono::milliseconds(s % 2 ? 100 : 600));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(driver, SIGTERM);
    waitpid(driver, nullptr, 0);
    capture.finish();
    const auto found = testsupport::findSignals(capture.rec, CallHz);
    std::vector<double> lengths;
    int gaps = 0;
    for (const auto& signal : found) {
        gaps += signal.gapInside;
        for (const auto& tone : signal.tones)
            lengths.push_back(tone.lengthMs());
    }
    std::printf("%s on pcm, %s (%zu CPU burners), %zu of %d signals recorded, %d with a gap "
                "inside:\n",
                launch.name.c_str(), loaded ? "every core busy" : "idle", burning, found.size(),
                signals, gaps);
    if (found.size() != std::size_t(signals)) {
        printOdd(found, signals);
        return 1;
    }
    printDelays(capture, found, requested);
    std::printf("  tone length: p50 %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms (%zu tones)\n",
                percentile(lengths, 50), percentile(lengths, 99), percentile(lengths, 0),
                percentile(lengths, 100), lengths.size());
    std::ifstream log(launch.log);
    for (std::string line; std::getline(log, line);)
        if (line.find("tones now start") != std::string::npos)
            std::printf("  the driver said: %s\n", line.c_str());
    return 0;
}

// The Windows driver under Wine, in a fresh prefix that plays through the same server, on an X
// server of its own; nothing where Wine or the Windows build is missing.
int measureWindowsDriver(const std::filesystem::path& build, const std::string& dir) {
    const auto exe = build / "windows-x86_64/tillora-sound.exe";
    if (std::system("command -v wine >/dev/null") != 0 || !std::filesystem::exists(exe)) {
        std::printf("(no Windows driver under Wine: needs wine and make windows)\n");
        return 0;
    }
    const WineDesktop desktop(dir);
    if (!desktop.ready())
        return 1; // the X server or the prefix could not be made
    auto env = desktop.env();
    env.push_back({"TILLORA_SPEAKER", "pcm"});
    const DriverLaunch launch{"the Windows driver under Wine",
                              {"wine", exe.string()},
                              env,
                              desktop.windowsDirectory() + "/Sonquel.Ini",
                              dir + "/windows-driver.log"};
    return measureDriver(launch, false) | measureDriver(launch, true);
}

} // namespace

// `bench_pcm drivers` measures the drivers alone, `bench_pcm windows` the Windows driver alone,
// `bench_pcm output` the output in-process alone.
int main(int argc, char** argv) {
    ::setenv("PULSE_SOURCE", "testsink.monitor", 1);
    const auto build = std::filesystem::path(argv[0]).parent_path().parent_path();
    char dirTemplate[] = "/tmp/tillora-pcm-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string only = argc > 1 ? argv[1] : "";
    int failed = 0;
    if (only.empty() || only == "output") {
        failed |= measureOutput(false);
        failed |= measureOutput(true);
    }
    if (only.empty()) {
        failed |= measureSpawnedPlayer(false);
        failed |= measureSpawnedPlayer(true);
    }
    const DriverLaunch linuxDriver{"the Linux driver",
                                   {(build / "tillora-sound").string()},
                                   {{"TILLORA_PROFILE_DIR", dir}, {"TILLORA_SPEAKER", "pcm"}},
                                   dir + "/Sonquel.Ini",
                                   dir + "/linux-driver.log"};
    if (only.empty() || only == "drivers") {
        failed |= measureDriver(linuxDriver, false);
        failed |= measureDriver(linuxDriver, true);
    }
    if (only != "output")
        failed |= measureWindowsDriver(build, dir);
    std::filesystem::remove_all(dir);
    return failed;
}
