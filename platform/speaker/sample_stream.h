#pragma once

// The sound card, whatever the interface that reaches it (ALSA or PulseAudio, WASAPI or waveOut).
// Tone changes are timestamped as they happen and rendered into the sample stream a lead behind
// them (adaptive_lead.h), so a tone lasts exactly as long as the program held it; the stream's own
// thread hands the samples to a `SampleSink` once their moment has passed (stream_body.h). Nothing
// is streamed while idle; on Windows a device idle for a while is closed (and opened again for the
// next signal). The sink is the rendering thread's alone: it is opened, fed and closed there.
#include "platform/base/result.h"
#include "platform/speaker/realtime.h"
#include "platform/speaker/tone_output.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SampleSink {
public:
    virtual ~SampleSink() = default;

    // "WASAPI 'default'", "ALSA PCM 'default'": how messages name it.
    virtual std::string name() const = 0;
    // The shortest lead its path holds (known once it opened), and the step of its played
    // position that is a pause.
    virtual std::chrono::milliseconds minLead() const = 0;
    virtual double paceToleranceMs() const = 0;

    virtual bool isOpen() const = 0;
    // Opens the device for a 48 kHz mono stream: empty, or why it failed.
    virtual std::string open() = 0;
    // Lets what was handed over play out (a while at most) where `playOut`, then closes.
    virtual void close(bool playOut) = 0;

    // A stream begins: nothing is queued, the played position starts again from 0.
    virtual void begin() {}
    // Hands over what the device takes now of `pending` and removes it; the rest waits for the
    // next tick. Where the device failed it is closed and the reason returned.
    virtual std::optional<std::string> submit(std::vector<std::int16_t>& pending) = 0;
    // Hands over all of `pending`, padded as the device needs; the stream's last samples.
    virtual void flush(std::vector<std::int16_t>& pending) = 0;
    // The stream ended: silence is all that is left, and the device may stop.
    virtual void end() {}
    // Samples handed over since begin(), and those of them not played yet, where known (the
    // stream's pace is judged from them).
    virtual std::int64_t written() const = 0;
    virtual std::optional<std::int64_t> queued() = 0;
    // Whether the device found nothing left to play since the last call, where it says so.
    virtual bool starved() { return false; }

    // Where the device lets queued samples be written over until they play (a sound server's
    // stream): how many samples the stream keeps queued beyond those whose moment has passed,
    // guessed as the sound going on unchanged; 0 where it cannot. Such a stream never runs dry
    // for a stall shorter than that, and its lead only has to carry a change to the server
    // before the sample it changes plays.
    virtual std::int64_t aheadSamples() const { return 0; }
    // Takes back what was handed over from stream sample `from` on (from < written()): the next
    // submit writes over it. Only where aheadSamples() > 0.
    virtual void rewind(std::int64_t /*from*/) {}
    // Whether samples written over since the last call had gone to the device already, where it
    // says so.
    virtual bool cameLate() { return false; }

    // What the device or server says of whether what it plays is heard (muted, at volume 0,
    // failing); any thread.
    virtual Hearing hearing() { return {}; }
    // How far the device has taken the stream under way, where it says so (a sound server);
    // any thread. `streaming` once the stream is made, until it ends; `handed` and `taken` in
    // stream samples; `settled` once what the device says of the stream (mute, volume) is in.
    struct Progress {
        bool streaming = false, settled = false;
        std::int64_t handed = 0, taken = 0;
    };
    virtual std::optional<Progress> progress() { return std::nullopt; }
};

// The output that streams into `sink`, once the sink opened on the output's thread (within
// `timeoutMs`), or why it did not. On Linux the thread raises itself through `timing` while it
// streams; a Windows stream's thread is time-critical by its own means.
Opened<ToneOutput> streamInto(std::unique_ptr<SampleSink> sink,
                              std::shared_ptr<RealtimeTiming> timing,
                              unsigned long timeoutMs = 5000);

} // namespace platform
