#include "pc_speaker_rig.h"

#include "emulated_pc.h"
#include "process.h"
#include "tempdir.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

namespace testsupport {

double timerHz(double hz) {
    return 1193182.0 / std::floor(1200000.0 / hz);
}

const std::vector<Expected>& expectedSignals() {
    static const std::vector<Expected> order = [] {
        std::vector<Expected> o;
        for (const char* output : {"evdev", "console", "ports"}) {
            o.push_back({output, SignalKind::Call, "Call"});
            o.push_back({output, SignalKind::Sale, "Sale"});
            o.push_back({output, SignalKind::Error, "Error"});
            o.push_back({output, SignalKind::Sale, "Sale, SIGTERM while it sounds"});
        }
        o.push_back({"auto", SignalKind::Sale, "Sale"});
        o.push_back({"auto", SignalKind::Sale, "Sale on a busy guest"});
        o.push_back({"auto", SignalKind::Sale, "Sale on a busy guest"});
        for (const char* output : {"evdev", "console", "ports"})
            o.push_back({output, SignalKind::Sale, "Sale, SIGKILL while it sounds"});
        return o;
    }();
    return order;
}

namespace {

// The emulated speaker renders at 32 kHz, so each edge of its square wave sits on a sample and a
// half period comes out a whole number of samples, one more or less: a tone's pitch is its edges
// counted over its length, and the boundary between two tones is the edge that best divides the
// half periods into the two tones' own.
void splitTones(const Recording& rec, Signal& signal, const std::vector<double>& expectedHz) {
    const double rate = rec.rate;
    const auto first = std::size_t(signal.startMs * rate / 1000);
    const auto last = std::min(rec.samples.size(), std::size_t(signal.endMs * rate / 1000));
    std::vector<double> edges; // samples where the wave changes sign
    for (std::size_t n = first + 1; n < last; ++n)
        if ((rec.samples[n] > 0) != (rec.samples[n - 1] > 0))
            edges.push_back(double(n));
    // Each boundary is looked for within 20 ms of where a 66 ms tone would end: that window holds
    // the end of one tone and the start of the next, and no third.
    std::vector<double> bounds = {double(first)};
    for (std::size_t t = 0; t + 1 < expectedHz.size(); ++t) {
        const double h1 = rate / expectedHz[t] / 2, h2 = rate / expectedHz[t + 1] / 2;
        const double expected = double(first) + 0.066 * double(t + 1) * rate;
        const auto lo = std::lower_bound(edges.begin(), edges.end(), expected - 0.02 * rate);
        const auto hi = std::upper_bound(edges.begin(), edges.end(), expected + 0.02 * rate);
        const auto sq = [](double x) { return x * x; };
        // cost(j) = sum over i <= j of (d_i - h1)^2 + over i > j of (d_i - h2)^2
        double after = 0;
        for (auto i = lo + 1; i < hi; ++i)
            after += sq(*i - *(i - 1) - h2);
        double before = 0, bestCost = -1, best = expected;
        for (auto j = lo + 1; j < hi; ++j) {
            const double d = *j - *(j - 1);
            before += sq(d - h1);
            after -= sq(d - h2);
            if (bestCost < 0 || before + after < bestCost)
                best = *j, bestCost = before + after;
        }
        bounds.push_back(best);
    }
    bounds.push_back(double(last));
    signal.tones.clear();
    for (std::size_t t = 0; t + 1 < bounds.size(); ++t) {
        // The pitch from the tone's inside: its first and last 3 ms may hold the switch from the
        // tone before, which the timer makes at its own next edge.
        const double margin = 0.003 * rate;
        std::vector<double> inside;
        for (double e : edges)
            if (e > bounds[t] + margin && e < bounds[t + 1] - margin)
                inside.push_back(e);
        const double hz = inside.size() > 2 ? rate * double(inside.size() - 1) /
                                                  (inside.back() - inside.front()) / 2
                                            : 0;
        signal.tones.push_back({bounds[t] * 1000 / rate, bounds[t + 1] * 1000 / rate, hz});
    }
}

} // namespace

SpeakerRun runPcSpeakerRig(const std::string& rigDir) {
    SpeakerRun run;
    const std::string vm = TILLORA_SOURCE_DIR "/tests/rigs/pcspeaker-vm.sh";
    const EmulatedPc pc = prepareEmulatedPc(vm, rigDir);
    run.skipped = pc.skipped;
    run.failure = pc.failure;
    if (!pc.ready())
        return run;
    // Kept after the run (the recording, the port trace, the drivers' logs), for a look at what
    // the emulated PC heard.
    const std::string& share = pc.share;
    const auto file = [&](const char* name) { return share + "/" + name; };
    writeAll(file("run.sh"), "exec /bin/sh " TILLORA_SOURCE_DIR
                             "/tests/rigs/pcspeaker-guest.sh " TILLORA_BUILD_DIR " /run/share\n");
    const auto started = std::chrono::steady_clock::now();
    auto ran = shellOutput(vm + " run " + rigDir + " " + share + " /run/share/run.sh");
    // The emulated PC's own kernel may die under emulation (a double fault in the guest's
    // allocator was seen once in many runs): nothing of ours ran wrong, so it boots once more.
    if (readAll(file("serial.log")).find("Kernel panic") != std::string::npos) {
        std::cout << "the emulated PC's kernel panicked; booting it again\n";
        for (const auto& entry : std::filesystem::directory_iterator(share))
            if (entry.path().filename() != "run.sh")
                std::filesystem::remove_all(entry.path());
        ran = shellOutput(vm + " run " + rigDir + " " + share + " /run/share/run.sh");
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.status = readAll(file("status"));
    if (ran.status != 0 || run.status.find("done") == std::string::npos)
        run.failure = "the emulated PC did not run its cases: " + ran.output +
                      readAll(file("guest.log")) + readAll(file("serial.log"));
    for (const auto& entry : std::filesystem::directory_iterator(share))
        if (entry.path().extension() == ".log")
            run.logs[entry.path().stem().string()] = readAll(entry.path().string());

    std::istringstream trace(readAll(file("ports.trace")));
    const std::regex write("addr 0x([0-9a-f]+) value 0x([0-9a-f]+)");
    for (std::string line; std::getline(trace, line);)
        if (std::smatch m; std::regex_search(line, m, write))
            run.writes.push_back({std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16)});

    const Recording recording = readWav(file("speaker.wav"));
    if (recording.rate > 0)
        run.recordingMs = 1000.0 * double(recording.samples.size()) / recording.rate;
    run.signals = findSignals(recording, {}, 20);
    for (std::size_t i = 0; i < run.signals.size() && i < expectedSignals().size(); ++i)
        splitTones(recording, run.signals[i],
                   GuestSignalHz[std::size_t(expectedSignals()[i].kind)]);
    return run;
}

} // namespace testsupport
