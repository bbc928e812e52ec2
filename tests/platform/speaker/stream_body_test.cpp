// The stream body every sound-card sink shares, over a sink that only records: the stream opens
// with the lead of silence alone however long the device took to begin (never a burst of due
// samples), each tone is as many samples as it was held, a stream the device found empty makes
// the next lead longer, and a failing device ends the stream without being judged dry. A device
// that lets queued samples be written over gets the stream ahead of time and every change written
// over the guess, ending with the very samples a device fed just in time gets; a stall past the
// lead leaves no gap there, but a change late (as does a device that says it had taken the
// samples written over), which lengthens the next lead.
#include "platform/speaker/stream_body.h"

#include "tests/support/stderr_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using platform::StreamEnd;
using platform::synth::Change;
using platform::synth::Clock;
using namespace std::chrono_literals;

struct Host {
    template <class F> void locked(F&& f) {
        std::lock_guard lock(mutex);
        f(changes, stopping);
    }
    void waitTick(Clock::time_point) {
        std::this_thread::sleep_for(1ms + std::exchange(stallOnce, {}));
    }
    std::mutex mutex;
    Clock::duration stallOnce{};
    std::deque<Change> changes;
    bool stopping = false;
};

class RecordingSink : public platform::SampleSink {
public:
    std::string name() const override { return "test sink"; }
    std::chrono::milliseconds minLead() const override { return 8ms; }
    double paceToleranceMs() const override { return 1.0; }
    bool isOpen() const override { return true; }
    std::string open() override { return {}; }
    void close(bool) override { closed = true; }
    void begin() override {
        std::this_thread::sleep_for(beginTakes);
        submits.clear();
    }
    std::optional<std::string> submit(std::vector<std::int16_t>& pending) override {
        if (failAfter && submits.size() >= *failAfter)
            return "the device went away";
        submits.push_back(pending);
        pending.clear();
        return std::nullopt;
    }
    void flush(std::vector<std::int16_t>& pending) override { submit(pending); }
    std::int64_t written() const override { return 0; }
    std::optional<std::int64_t> queued() override { return std::nullopt; }
    bool starved() override { return std::exchange(starveOnce, false); }

    std::vector<std::int16_t> samples() const {
        std::vector<std::int16_t> all;
        for (const auto& s : submits)
            all.insert(all.end(), s.begin(), s.end());
        return all;
    }

    Clock::duration beginTakes{};
    std::optional<std::size_t> failAfter;
    bool starveOnce = false;
    bool closed = false;
    std::vector<std::vector<std::int16_t>> submits;
};

// A sound server's stream: it keeps what it was given and writes over it from a sample taken
// back.
class RewritingSink : public RecordingSink {
public:
    std::optional<std::string> submit(std::vector<std::int16_t>& pending) override {
        stream.resize(std::size_t(writeAt));
        stream.insert(stream.end(), pending.begin(), pending.end());
        writeAt = std::int64_t(stream.size());
        pending.clear();
        return std::nullopt;
    }
    std::int64_t written() const override { return writeAt; }
    std::int64_t aheadSamples() const override { return 20 * 48; }
    void rewind(std::int64_t from) override {
        ASSERT_LE(from, writeAt);
        writeAt = from;
        ++rewinds;
    }
    bool cameLate() override { return std::exchange(lateOnce, false); }

    std::vector<std::int16_t> stream;
    std::int64_t writeAt = 0;
    int rewinds = 0;
    bool lateOnce = false;
};

class StreamBody : public testing::Test {
protected:
    // One 1 kHz tone held `heldMs` from now, through the stream.
    StreamEnd playTone(int heldMs) {
        const auto start = Clock::now();
        {
            std::lock_guard lock(host.mutex);
            host.changes = {{start, true, 1000.0},
                            {start + std::chrono::milliseconds(heldMs), false, 0}};
        }
        platform::ReportOnce report("speaker: test sink");
        return platform::runStream(host, sink, memory, report, start);
    }

    Host host;
    RecordingSink sink;
    platform::StreamMemory memory{sink.minLead()};
};

// Three 20 ms tones held back to back from now, through `sink`.
StreamEnd playSignal(Host& host, platform::SampleSink& sink, platform::StreamMemory& memory) {
    const auto start = Clock::now();
    {
        std::lock_guard lock(host.mutex);
        host.changes = {{start, true, 1000.0},
                        {start + 20ms, true, 2000.0},
                        {start + 40ms, true, 500.0},
                        {start + 60ms, false, 0}};
    }
    platform::ReportOnce report("speaker: test sink");
    return platform::runStream(host, sink, memory, report, start);
}

TEST(StreamAhead, AStreamWrittenOverEndsWithTheSamplesOfOneFedJustInTime) {
    Host host;
    RecordingSink justInTime;
    platform::StreamMemory memory{8ms};
    ASSERT_EQ(playSignal(host, justInTime, memory), StreamEnd::Idle);
    RewritingSink ahead;
    platform::StreamMemory aheadMemory{8ms};
    ASSERT_EQ(playSignal(host, ahead, aheadMemory), StreamEnd::Idle);

    EXPECT_GT(ahead.rewinds, 0) << "the changes written over the guess";
    EXPECT_LE(ahead.rewinds, 4) << "a change written over once at most";
    const auto expected = justInTime.samples();
    const std::size_t compared = (8 + 60 + 100) * 48; // the lead, the signal, silence after it
    ASSERT_GE(expected.size(), compared);
    ASSERT_GE(ahead.stream.size(), compared);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + compared, ahead.stream.begin()));
    EXPECT_FALSE(aheadMemory.lastRanDry.value_or(true)) << "on time: not late";
}

TEST(StreamAhead, AChangeLateLengthensTheNextLeadAndSaysSo) {
    const struct {
        const char* why;
        Clock::duration stall; // from the first tick
        bool deviceSaysLate;
    } cases[] = {
        {"a stall past the lead, not past what was sent ahead", 15ms, false},
        {"the device had taken the samples written over", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Host host;
        RewritingSink sink;
        platform::StreamMemory memory{8ms};
        host.stallOnce = c.stall;
        sink.lateOnce = c.deviceSaysLate;
        ASSERT_EQ(playSignal(host, sink, memory), StreamEnd::Idle);
        EXPECT_EQ(memory.lastRanDry, true);
        EXPECT_TRUE(memory.lastCameLate);
        testsupport::StderrCapture said;
        ASSERT_EQ(playSignal(host, sink, memory), StreamEnd::Idle);
        EXPECT_EQ(memory.lead.current(), 16ms);
        EXPECT_NE(said.text().find("a tone change reached the sound server late (test sink); "
                                   "tones now start 16 ms"),
                  std::string::npos)
            << said.text();
    }
}

TEST_F(StreamBody, ADeviceSlowToBeginGetsTheLeadAloneAndTheToneKeepsItsLength) {
    sink.beginTakes = 30ms; // far longer than the lead
    ASSERT_EQ(playTone(20), StreamEnd::Idle);
    ASSERT_FALSE(sink.submits.empty());
    const std::size_t lead = 8 * 48;
    // At most a few milliseconds past the lead (a preempted test thread), never the 30 ms the
    // device took.
    EXPECT_LE(sink.submits.front().size(), lead + 5 * 48);
    const auto all = sink.samples();
    const auto sounding = [](std::int16_t s) { return s != 0; };
    const auto on = std::find_if(all.begin(), all.end(), sounding);
    const auto off = std::find_if(all.rbegin(), all.rend(), sounding).base();
    ASSERT_NE(on, all.end());
    EXPECT_LE(std::size_t(on - all.begin()), lead + platform::synth::RampSamples)
        << "the tone starts right after the lead";
    const auto length = off - on;
    EXPECT_NEAR(double(length), 20 * 48, 2 * platform::synth::RampSamples) << "20 ms held";
    EXPECT_GE(all.size() - std::size_t(off - all.begin()), std::size_t(300 * 48))
        << "the silence of the idle hold follows";
}

TEST_F(StreamBody, AStreamFoundEmptyLengthensTheNextLeadAndSaysSo) {
    sink.starveOnce = true;
    ASSERT_EQ(playTone(10), StreamEnd::Idle);
    EXPECT_EQ(memory.lastRanDry, true);
    testsupport::StderrCapture said;
    ASSERT_EQ(playTone(10), StreamEnd::Idle);
    EXPECT_EQ(memory.lead.current(), 16ms);
    EXPECT_NE(said.text().find("ran dry (test sink); tones now start 16 ms"), std::string::npos);
}

TEST_F(StreamBody, AFailingDeviceEndsTheStreamUnjudgedAndTheNextLeadStays) {
    sink.starveOnce = true; // it looked empty before it failed
    sink.failAfter = 3;
    testsupport::StderrCapture said;
    EXPECT_EQ(playTone(10), StreamEnd::Failed);
    EXPECT_FALSE(memory.lastRanDry.has_value());
    EXPECT_NE(said.text().find("speaker: test sink: the device went away"), std::string::npos)
        << said.text();
    sink.failAfter.reset();
    ASSERT_EQ(playTone(10), StreamEnd::Idle);
    EXPECT_EQ(memory.lead.current(), 8ms);
}

TEST_F(StreamBody, StoppingPlaysTheEndOutAndClosesTheDevice) {
    host.stopping = true;
    EXPECT_EQ(playTone(10), StreamEnd::Stopping);
    EXPECT_TRUE(sink.closed);
    const auto all = sink.samples();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](std::int16_t s) { return s != 0; }))
        << "the tone was handed over before the device closed";
}

} // namespace
