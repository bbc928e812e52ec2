// The sound card through waveOut, for a stream loop (sample_stream.h): the samples go in 2 ms
// blocks, up to half a second in flight. Kept for a device named by its waveOut number and where
// WASAPI does not open.
#include "platform/speaker/tone_synth.h"
#include "platform/speaker/windows/mono_format.h"
#include "platform/speaker/windows/pcm_sinks.h"

#include <windows.h>

#include <mmsystem.h> // after windows.h, which it needs

#include <algorithm>
#include <array>
#include <vector>

namespace platform {
namespace {

using synth::Rate;

constexpr std::size_t BlockSamples = Rate / 500; // 2 ms
constexpr std::size_t Blocks = 256;              // 512 ms in flight at most

std::string waveError(MMRESULT code) {
    char text[MAXERRORLENGTH] = {};
    ::waveOutGetErrorTextA(code, text, sizeof text);
    return text;
}

class WaveOutSink : public SampleSink {
public:
    WaveOutSink(UINT id, std::string device) : id_(id), name_("waveOut '" + device + "'") {
        for (auto& block : blocks_) {
            block.samples.resize(BlockSamples);
            block.header.lpData = reinterpret_cast<LPSTR>(block.samples.data());
            block.header.dwBufferLength = DWORD(BlockSamples * sizeof(std::int16_t));
        }
    }
    ~WaveOutSink() override { close(false); }

    std::string name() const override { return name_; }
    // The played position waveOut reports moves in the system mixer's steps (10 ms on Windows;
    // under Wine it counts what was passed on to the mixer, so a mixer that runs dry there is not
    // seen at all): only a step beyond that is a pause. The mixer takes what is queued once a
    // period and hands it on a period later, so the lead starts at two periods and a margin; a
    // shorter one breaks tones into pieces under Wine (measured at 8 ms: fragments of 10 and
    // 18 ms).
    std::chrono::milliseconds minLead() const override { return std::chrono::milliseconds(24); }
    double paceToleranceMs() const override { return 12; }

    bool isOpen() const override { return device_ != nullptr; }

    std::string open() override {
        const WAVEFORMATEX format = monoFormat();
        HWAVEOUT device = nullptr;
        if (const MMRESULT r = ::waveOutOpen(&device, id_, &format, 0, 0, CALLBACK_NULL);
            r != MMSYSERR_NOERROR)
            return waveError(r);
        device_ = device;
        for (auto& block : blocks_) {
            block.header.dwFlags = 0;
            ::waveOutPrepareHeader(device_, &block.header, sizeof(WAVEHDR));
            block.header.dwFlags |= WHDR_DONE; // free
        }
        next_ = 0;
        total_ = 0;
        return {};
    }

    void close(bool playOut) override {
        if (!device_)
            return;
        for (int waited = 0; playOut && waited < 500 && inFlight(); waited += 5)
            ::Sleep(5);
        ::waveOutReset(device_);
        for (auto& block : blocks_)
            ::waveOutUnprepareHeader(device_, &block.header, sizeof(WAVEHDR));
        ::waveOutClose(device_);
        device_ = nullptr;
    }

    // The device's position counts from its opening.
    void begin() override { written0_ = total_; }

    std::optional<std::string> submit(std::vector<std::int16_t>& pending) override {
        std::size_t used = 0;
        while (pending.size() - used >= BlockSamples) {
            Block& block = blocks_[next_];
            if (!(block.header.dwFlags & WHDR_DONE))
                break; // all in flight: the rest waits for the next tick
            std::copy_n(pending.begin() + std::ptrdiff_t(used), BlockSamples,
                        block.samples.begin());
            block.header.dwFlags &= ~DWORD(WHDR_DONE);
            if (const MMRESULT r = ::waveOutWrite(device_, &block.header, sizeof(WAVEHDR));
                r != MMSYSERR_NOERROR) {
                block.header.dwFlags |= WHDR_DONE;
                pending.clear();
                close(false);
                return waveError(r);
            }
            next_ = (next_ + 1) % Blocks;
            used += BlockSamples;
            total_ += std::int64_t(BlockSamples);
        }
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
        return std::nullopt;
    }

    // The last part block, padded with silence.
    void flush(std::vector<std::int16_t>& pending) override {
        if (pending.empty() || !device_)
            return;
        pending.resize(BlockSamples * ((pending.size() + BlockSamples - 1) / BlockSamples), 0);
        submit(pending);
        pending.clear();
    }

    std::int64_t written() const override { return total_ - written0_; }

    std::optional<std::int64_t> queued() override {
        MMTIME time{};
        time.wType = TIME_SAMPLES;
        if (::waveOutGetPosition(device_, &time, sizeof time) != MMSYSERR_NOERROR ||
            time.wType != TIME_SAMPLES)
            return std::nullopt;
        return total_ - std::int64_t(time.u.sample);
    }

private:
    struct Block {
        WAVEHDR header{};
        std::vector<std::int16_t> samples;
    };

    bool inFlight() const {
        return std::any_of(blocks_.begin(), blocks_.end(),
                           [](const Block& block) { return !(block.header.dwFlags & WHDR_DONE); });
    }

    UINT id_;
    std::string name_;
    HWAVEOUT device_ = nullptr;
    std::array<Block, Blocks> blocks_;
    std::size_t next_ = 0;
    std::int64_t total_ = 0;    // samples handed over since the device was opened
    std::int64_t written0_ = 0; // those before the stream began
};

} // namespace

std::unique_ptr<SampleSink> waveOutSink(unsigned id, const std::string& device) {
    return std::make_unique<WaveOutSink>(id, device);
}

} // namespace platform
