#include "pc_speaker_rig.h"

#include "shell.h"
#include "tempdir.h"

#include <chrono>
#include <cmath>
#include <fstream>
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

SpeakerRun runPcSpeakerRig(const std::string& rigDir) {
    SpeakerRun run;
    const std::string vm = TILLORA_SOURCE_DIR "/tests/rigs/pcspeaker-vm.sh";
    const auto prepared = shellOutput(vm + " prepare " + rigDir);
    if (prepared.status == 77) {
        run.skipped = prepared.output;
        return run;
    }
    if (prepared.status != 0) {
        run.failure = "preparing the emulated PC failed: " + prepared.output;
        return run;
    }
    TempDir share;
    writeAll(share.file("run.sh"),
             "exec /bin/sh " TILLORA_SOURCE_DIR "/tests/rigs/pcspeaker-guest.sh " TILLORA_BUILD_DIR
             " /tmp/share\n");
    const auto started = std::chrono::steady_clock::now();
    const auto ran =
        shellOutput(vm + " run " + rigDir + " " + share.path().string() + " /tmp/share/run.sh");
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.status = readAll(share.file("status"));
    if (ran.status != 0 || run.status.find("done") == std::string::npos)
        run.failure = "the emulated PC did not run its cases: " + ran.output +
                      readAll(share.file("guest.log")) + readAll(share.file("serial.log"));
    for (const auto& entry : std::filesystem::directory_iterator(share.path()))
        if (entry.path().extension() == ".log")
            run.logs[entry.path().stem().string()] = readAll(entry.path().string());

    std::istringstream trace(readAll(share.file("ports.trace")));
    const std::regex write("addr 0x([0-9a-f]+) value 0x([0-9a-f]+)");
    for (std::string line; std::getline(trace, line);)
        if (std::smatch m; std::regex_search(line, m, write))
            run.writes.push_back({std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16)});

    // Splitting by silence does not depend on the frequencies: each signal is taken from the
    // split made with its own kind's.
    const Recording recording = readWav(share.file("speaker.wav"));
    std::array<std::vector<Signal>, 3> byKind;
    for (std::size_t k = 0; k < byKind.size(); ++k)
        byKind[k] = findSignals(recording, GuestSignalHz[k], 20);
    for (std::size_t i = 0; i < byKind[0].size(); ++i) {
        const auto kind =
            i < expectedSignals().size() ? expectedSignals()[i].kind : SignalKind::Sale;
        run.signals.push_back(byKind[std::size_t(kind)][i]);
    }
    return run;
}

} // namespace testsupport
