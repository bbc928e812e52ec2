#include "audio.h"

#include "process.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

Recording readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0)
        throw std::runtime_error(path + ": not a WAV file");
    Recording rec;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.data() + at, 4);
        std::size_t size = u32(at + 4);
        if (id == "fmt ") {
            rec.rate = u32(at + 12);
        } else if (id == "data") {
            if (size == 0 || at + 8 + size > bytes.size())
                size = bytes.size() - at - 8;
            rec.samples.resize(size / 2);
            std::memcpy(rec.samples.data(), bytes.data() + at + 8, rec.samples.size() * 2);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return rec;
}

namespace {

// Where the level flips sign: an edge at n means sample n is the first of the new sign.
using Edges = std::vector<std::pair<std::size_t, int>>;

template <class Level> Edges edgesOf(const Level& level, std::size_t first, std::size_t last) {
    Edges edges;
    int previous = level(first);
    for (std::size_t n = first + 1; n <= last; ++n) {
        const int l = level(n);
        if (l != 0 && l != previous)
            edges.push_back({n, l}), previous = l;
    }
    return edges;
}

// The half period of a run of edges: the least-squares slope of edge position against number.
double halfPeriodOf(const Edges& edges, std::size_t begin, std::size_t end) {
    double n = 0, sk = 0, sp = 0, skk = 0, skp = 0;
    for (std::size_t k = begin; k <= end; ++k, ++n) {
        const double p = double(edges[k].first);
        sk += n, sp += p, skk += n * n, skp += n * p;
    }
    return (n * skp - sk * sp) / (n * skk - sk * sk);
}

struct ToneStart {
    double sample, hz;
};

// Each tone is the run of edges spaced by its half period; it starts on a rising edge, or half a
// period before its first falling one; the first starts where the sound does (`first`).
std::vector<ToneStart> tonesOf(const Edges& edges, const std::vector<double>& expectedHz,
                               double rate, std::size_t first) {
    std::vector<ToneStart> tones;
    std::size_t e = 0;
    for (double hz : expectedHz) {
        const double half = rate / hz / 2;
        auto fits = [&](std::size_t k) {
            return k + 1 < edges.size() &&
                   std::abs(double(edges[k + 1].first - edges[k].first) - half) <= 1.5;
        };
        while (e < edges.size() && !fits(e))
            ++e;
        if (e == edges.size())
            break;
        const std::size_t runBegin = e;
        while (fits(e))
            ++e;
        const double measured = rate / halfPeriodOf(edges, runBegin, e) / 2;
        const double startEdge = double(edges[runBegin].first);
        ++e; // the run's last edge is its own: the next tone's run starts after it
        const double start =
            tones.empty()
                ? double(first)
                : (edges[runBegin].second > 0 ? startEdge : startEdge - rate / measured / 2);
        tones.push_back({start, measured});
    }
    return tones;
}

} // namespace

std::vector<Signal> findSignals(const Recording& rec, const std::vector<double>& expectedHz,
                                double silenceMs) {
    const auto& x = rec.samples;
    const double rate = rec.rate;
    int peak = 0;
    for (auto v : x)
        peak = std::max(peak, std::abs(int(v)));
    const int threshold = std::max(peak / 2, 64);
    auto level = [&](std::size_t i) { return x[i] > threshold ? 1 : (x[i] < -threshold ? -1 : 0); };
    const auto ms = [&](double samples) { return samples * 1000.0 / rate; };

    std::vector<Signal> signals;
    const auto silenceSamples = std::size_t(silenceMs * rate / 1000);
    std::size_t i = 0;
    while (i < x.size()) {
        while (i < x.size() && level(i) == 0)
            ++i;
        if (i == x.size())
            break;
        // The signal: sound until silenceMs of silence.
        const std::size_t first = i;
        std::size_t last = i, quiet = 0;
        Signal sig;
        for (; i < x.size() && quiet < silenceSamples; ++i) {
            if (level(i) != 0) {
                if (quiet > 2)
                    sig.gapInside = true;
                last = i, quiet = 0;
            } else {
                ++quiet;
            }
        }
        for (const ToneStart& tone : tonesOf(edgesOf(level, first, last), expectedHz, rate, first))
            sig.tones.push_back({ms(tone.sample), 0, tone.hz});
        for (std::size_t t = 0; t < sig.tones.size(); ++t)
            sig.tones[t].endMs =
                t + 1 < sig.tones.size() ? sig.tones[t + 1].startMs : ms(double(last) + 1.0);
        sig.startMs = ms(double(first));
        sig.endMs = ms(double(last) + 1.0);
        signals.push_back(sig);
    }
    return signals;
}

double trailingSilenceMs(const Recording& rec) {
    constexpr int Quiet = 64; // far below any tone, above the null sink's dither (none)
    std::size_t last = rec.samples.size();
    while (last > 0 && std::abs(int(rec.samples[last - 1])) <= Quiet)
        --last;
    return rec.rate ? double(rec.samples.size() - last) * 1000 / rec.rate : 0;
}

MonitorRecorder::MonitorRecorder(const std::string& source, const std::string& file) : file_(file) {
    // A recorder that a busy machine keeps waiting past its 10 ms buffer loses samples, and the
    // recording would show a tone cut that nobody played: it runs at a
    // real-time priority where it may, as the sound servers' own threads do.
    std::vector<std::string> argv = {
        "/usr/bin/parecord", "--latency-msec=10", "-d", source, "--rate=48000", "--channels=1",
        "--format=s16le",    "--file-format=wav", file};
    static const bool realtime = shell("/usr/bin/chrt --rr 20 /bin/true >/dev/null 2>&1") == 0;
    if (realtime)
        argv.insert(argv.begin(), {"/usr/bin/chrt", "--rr", "20"});
    pid_ = spawn(argv);
    // The monitor streams a moment after parecord starts: it records once its file holds
    // 100 ms of sound after the header.
    constexpr std::streamoff Header = 44, Streaming = Header + 48000 * 2 / 10;
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream f(file, std::ios::ate | std::ios::binary);
        if (f && f.tellg() > Streaming)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool MonitorRecorder::waitForSilence(double ms, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (trailingSilenceMs(readWav(file_)) < ms)
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

std::string MonitorRecorder::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGINT);
        waitChild(pid_);
        pid_ = -1;
    }
    return file_;
}

MonitorRecorder::~MonitorRecorder() {
    stop();
}

} // namespace testsupport
