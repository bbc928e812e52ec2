#pragma once

// One sound-card stream, the same on every system: from its first tone until the idle hold after
// the sound ends (synth::IdleHoldSamples). Sample n stands for the moment start + n / Rate and is
// handed to the sink once that moment has passed, so every change is known before the samples it
// affects; the lead of silence goes first. Everything sounds as late as the device took to get
// ready (a sound server answers in milliseconds, more on a busy machine), never as a burst of
// samples already due, which would overfill a small device buffer and leave a gap in the first
// tone.
//
// A sink that lets queued samples be written over (SampleSink::aheadSamples) is sent more: the
// sound as it would go on unchanged, that far ahead; a change writes over that guess from its own
// sample on. So a stall shorter than that never lets the device run dry, and the lead only
// carries each change to the device before its sample plays; one that came later counts as the
// stream falling behind, as running dry does.
//
// The host is each system's stream thread: `host.locked(f)` calls
// f(std::deque<synth::Change>& changes, bool stopping) under the lock that guards the changes, and
// `host.waitTick(by)` sleeps a millisecond, or until `by` where it can wake that precisely, or
// until a change wakes it.
#include "platform/base/diagnostics.h"
#include "platform/speaker/adaptive_lead.h"
#include "platform/speaker/pace_watch.h"
#include "platform/speaker/sample_stream.h"
#include "platform/speaker/tone_synth.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace platform {

// What the stream thread carries from one stream to the next.
struct StreamMemory {
    explicit StreamMemory(std::chrono::milliseconds floor) : lead(synth::Rate, floor) {}
    AdaptiveLead lead;
    // whether the stream before ran dry: weighed when the next one begins, once the device has
    // answered again (one that went away looks dry, but was not)
    std::optional<bool> lastRanDry;
    // that it fell behind only because a change reached samples already played
    bool lastCameLate = false;
};

enum class StreamEnd {
    Idle,    // only silence was left to play
    Failed,  // the device failed and closed itself; the next signal opens it again
    Stopping // the output is stopping; the device is closed
};

template <class Host>
StreamEnd runStream(Host& host, SampleSink& sink, StreamMemory& memory, ReportOnce& report,
                    synth::Clock::time_point start) {
    using synth::Clock;
    using synth::Rate;
    if (const std::string grew =
            memory.lead.learn(memory.lastRanDry, sink.name(), memory.lastCameLate);
        !grew.empty())
        say(grew, Priority::Warning);
    bool ranDry = false, cameLate = false;
    sink.begin(); // a sound server makes the stream now
    const auto late = std::max(Clock::duration::zero(), Clock::now() - start);
    std::vector<std::int16_t> pending(memory.lead.samples(), 0);
    const std::int64_t lead0 = std::int64_t(pending.size());
    const std::int64_t ahead = sink.aheadSamples();
    std::int64_t lastSound = -1;
    PaceWatch pace(Rate, lead0, sink.paceToleranceMs());
    // `synth` makes the samples whose moment has passed; `guess` those sent ahead of it, as the
    // sound would go on unchanged. Stream sample lead0 + n stands for synth sample n.
    synth::Synth synth, guess;
    std::vector<std::int16_t> fresh;
    std::int64_t position = 0, silentSince = -1;
    std::int64_t sent = lead0; // the stream samples handed over or pending
    while (true) {
        const auto now = Clock::now();
        const std::int64_t due = synth::renderableSamples(start, now - late);
        bool stopping = false, more = false;
        std::int64_t changedAt = -1; // the first stream sample a change made this tick
        auto wakeBy = now + std::chrono::milliseconds(1);
        fresh.clear();
        host.locked([&](std::deque<synth::Change>& changes, bool isStopping) {
            for (; position < due; ++position) {
                if (synth::applyDue(changes, start, position, synth) && changedAt < 0)
                    changedAt = lead0 + position;
                fresh.push_back(synth.next());
                if (!synth.silent())
                    lastSound = lead0 + position;
            }
            stopping = isStopping;
            more = !changes.empty();
            if (more) // rendered as soon as it may be: the lead need not cover a tick's wait
                wakeBy = std::min(wakeBy, synth::renderableFrom(changes.front().at) + late);
        });
        const std::int64_t made = lead0 + position;
        if (changedAt >= 0 && changedAt < sent) {
            // The change falls on samples sent ahead: they are written over from it on. Late
            // where that sample has already played (the stream started `late` after `start`).
            if (const std::int64_t handed = sink.written(); changedAt < handed) {
                sink.rewind(changedAt);
                pending.clear();
            } else {
                pending.resize(std::size_t(changedAt - handed));
            }
            sent = changedAt;
            if (now - start - late > std::chrono::duration<double>(double(changedAt) / Rate))
                cameLate = true;
        }
        if (sent < made) {
            pending.insert(pending.end(), fresh.end() - std::ptrdiff_t(made - sent), fresh.end());
            sent = made;
            guess = synth;
        }
        for (; sent < made + ahead; ++sent)
            pending.push_back(guess.next());
        if (const auto failed = sink.submit(pending)) {
            report.failed(*failed);
            memory.lastRanDry.reset();
            return StreamEnd::Failed;
        }
        report.succeeded();
        if (const auto queued = sink.queued();
            queued && pace.broken(sink.written(), *queued, Clock::now(), lastSound))
            ranDry = true;
        if (sink.starved())
            ranDry = true;
        if (sink.cameLate())
            cameLate = true;
        if (synth.silent() && !more) {
            if (silentSince < 0)
                silentSince = position;
            if (stopping) {
                sink.flush(pending);
                sink.close(true);
                return StreamEnd::Stopping;
            }
            if (position - silentSince >= synth::IdleHoldSamples) {
                sink.flush(pending);
                sink.end();
                memory.lastRanDry = ranDry || cameLate;
                memory.lastCameLate = cameLate && !ranDry;
                return StreamEnd::Idle;
            }
        } else {
            silentSince = -1;
        }
        host.waitTick(wakeBy);
    }
}

} // namespace platform
