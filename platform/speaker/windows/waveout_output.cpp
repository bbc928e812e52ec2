// The sound card on Windows through waveOut. As on Linux, tone changes are timestamped as they
// happen and rendered into the sample stream a lead behind them (adaptive_lead.h, the same rule as
// on Linux), so a tone lasts exactly as long as the program held it; the output's own thread hands
// the samples to waveOut in 2 ms blocks once their moment has passed. Nothing is streamed while
// idle, and a device idle for DeviceHold is closed (and opened again for the next signal).
#include "platform/base/diagnostics.h"
#include "platform/speaker/adaptive_lead.h"
#include "platform/speaker/pace_watch.h"
#include "platform/speaker/pcm_output.h"
#include "platform/speaker/tone_synth.h"

#include <windows.h>

#include <mmsystem.h> // after windows.h, which it needs

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

using synth::Change;
using synth::Clock;
using synth::Rate;

constexpr auto IdleHold = std::chrono::milliseconds(300); // keep streaming between close signals
constexpr DWORD DeviceHoldMs = 30000;            // a device closes after this long without a signal
constexpr std::size_t BlockSamples = Rate / 500; // 2 ms
// The played position waveOut reports moves in the system mixer's steps (10 ms on Windows; under
// Wine it counts what was passed on to the mixer, so a mixer that runs dry there is not seen at
// all): only a step beyond that is a pause. The mixer takes what is queued once a period and
// hands it on a period later, so the lead starts at two periods and a margin; a shorter one
// breaks tones into pieces under Wine (measured at 8 ms: fragments of 10 and 18 ms).
constexpr double PaceToleranceMs = 12;
constexpr auto MinLead = std::chrono::milliseconds(24);
constexpr std::size_t Blocks = 256; // 512 ms in flight at most

std::string waveError(MMRESULT code) {
    char text[MAXERRORLENGTH] = {};
    ::waveOutGetErrorTextA(code, text, sizeof text);
    return text;
}

// The device, opened for the stream's format, or why not.
MMRESULT openDevice(UINT id, HWAVEOUT& handle) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = Rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = Rate * 2;
    handle = nullptr;
    return ::waveOutOpen(&handle, id, &format, 0, 0, CALLBACK_NULL);
}

// The stream and its thread. It outlives its output where the thread does not end in time.
class WaveStream {
public:
    WaveStream(UINT id, HWAVEOUT device, std::string name)
        : id_(id), name_("waveOut '" + name + "'"), report_("speaker: " + name_) {
        ::InitializeCriticalSection(&lock_);
        wake_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        for (auto& block : blocks_) {
            block.samples.resize(BlockSamples);
            block.header.lpData = reinterpret_cast<LPSTR>(block.samples.data());
            block.header.dwBufferLength = DWORD(BlockSamples * sizeof(std::int16_t));
        }
        adopt(device);
        thread_ = ::CreateThread(nullptr, 0, &WaveStream::threadMain, this, 0, nullptr);
        ::SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL);
    }

    // Silences, lets what sounds play out, and ends the thread: whether it ended within `timeout`.
    bool stop(DWORD timeout) {
        {
            Guard guard(lock_);
            changes_.push_back({Clock::now(), false, 0});
            stopping_ = true;
        }
        ::SetEvent(wake_);
        return ::WaitForSingleObject(thread_, timeout) == WAIT_OBJECT_0;
    }

    // Only once the thread has ended.
    ~WaveStream() {
        ::CloseHandle(thread_);
        close(false);
        ::CloseHandle(wake_);
        ::DeleteCriticalSection(&lock_);
    }

    // Waking the thread is a system call (under Wine a server round trip): only an idle thread
    // needs it, a streaming one looks every millisecond. So the port writes of one step stay
    // close together.
    void setTone(bool on, std::uint32_t divisor) {
        bool wake;
        {
            Guard guard(lock_);
            changes_.push_back({Clock::now(), on, on ? divisorHz(divisor) : 0});
            wake = idle_;
        }
        if (wake)
            ::SetEvent(wake_);
    }

private:
    struct Guard {
        explicit Guard(CRITICAL_SECTION& cs) : cs_(cs) { ::EnterCriticalSection(&cs_); }
        ~Guard() { ::LeaveCriticalSection(&cs_); }
        CRITICAL_SECTION& cs_;
    };
    struct Block {
        WAVEHDR header{};
        std::vector<std::int16_t> samples;
    };

    static DWORD WINAPI threadMain(LPVOID self) {
        static_cast<WaveStream*>(self)->run();
        return 0;
    }

    void adopt(HWAVEOUT device) {
        device_ = device;
        for (auto& block : blocks_) {
            block.header.dwFlags = 0;
            ::waveOutPrepareHeader(device_, &block.header, sizeof(WAVEHDR));
            block.header.dwFlags |= WHDR_DONE; // free
        }
        next_ = 0;
        written_ = 0;
    }

    // Lets what was handed over play out (a while at most) where `playOut`, then closes.
    void close(bool playOut) {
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

    bool inFlight() const {
        return std::any_of(blocks_.begin(), blocks_.end(),
                           [](const Block& block) { return !(block.header.dwFlags & WHDR_DONE); });
    }

    bool reopen() {
        HWAVEOUT device = nullptr;
        if (const MMRESULT r = openDevice(id_, device); r != MMSYSERR_NOERROR) {
            report_.failed(waveError(r));
            return false;
        }
        adopt(device);
        return true;
    }

    // Waits for a tone; streams from it until IdleHold after the sound ends. A device that is
    // not needed for DeviceHold is closed.
    void run() {
        bool sleep = true;
        while (true) {
            if (sleep &&
                ::WaitForSingleObject(wake_, device_ ? DeviceHoldMs : INFINITE) == WAIT_TIMEOUT) {
                close(true);
                continue;
            }
            Clock::time_point start{};
            {
                Guard guard(lock_);
                while (!changes_.empty() && !changes_.front().on)
                    changes_.pop_front();
                if (changes_.empty()) {
                    if (stopping_)
                        return;
                    idle_ = sleep = true;
                    continue;
                }
                idle_ = false;
                start = changes_.front().at;
            }
            if (!device_ && !reopen()) { // this signal is lost, the next one tries again
                Guard guard(lock_);
                changes_.clear();
                idle_ = sleep = true;
                continue;
            }
            // The system timer ticks every millisecond only while a stream runs: held longer, it
            // would keep the whole machine's timer fast (before Windows 10 2004) all day.
            ::timeBeginPeriod(1);
            const bool more = stream(start);
            ::timeEndPeriod(1);
            if (!more)
                return;
            sleep = false; // a tone may have come as the stream ended, unannounced
        }
    }

    // Sample n stands for the moment start + n / Rate and is handed over once that moment has
    // passed; the lead of silence goes first. Everything sounds as late as the device took to get
    // ready (opening it may take a while), never as a burst of samples already due. False when
    // the output is stopping.
    bool stream(Clock::time_point start) {
        if (const std::string grew = lead_.learn(lastRanDry_, name_); !grew.empty())
            say(grew);
        bool ranDry = false;
        const auto late = std::max(Clock::duration::zero(), Clock::now() - start);
        std::vector<std::int16_t> pending(lead_.samples(), 0);
        const std::int64_t lead0 = std::int64_t(pending.size()), written0 = written_;
        std::int64_t lastSound = -1;
        PaceWatch pace(Rate, lead0, PaceToleranceMs);
        synth::Synth synth;
        std::int64_t position = 0, silentSince = -1;
        while (true) {
            const auto now = Clock::now();
            const std::int64_t due = synth::renderableSamples(start, now - late);
            bool stopping, more;
            {
                Guard guard(lock_);
                for (; position < due; ++position) {
                    synth::applyDue(changes_, start, position, synth);
                    pending.push_back(synth.next());
                    if (!synth.silent())
                        lastSound = lead0 + position;
                }
                stopping = stopping_;
                more = !changes_.empty();
            }
            if (!submit(pending))
                return true; // the device failed: the next signal opens it again
            if (const auto queued = queuedSamples();
                queued && pace.broken(written_ - written0, *queued, Clock::now(), lastSound))
                ranDry = true;
            if (synth.silent() && !more) {
                if (silentSince < 0)
                    silentSince = position;
                if (stopping) {
                    flush(pending);
                    return false;
                }
                if (position - silentSince >= std::int64_t(Rate * IdleHold.count() / 1000)) {
                    flush(pending);
                    lastRanDry_ = ranDry;
                    return true;
                }
            } else {
                silentSince = -1;
            }
            ::WaitForSingleObject(wake_, 1);
        }
    }

    // What was handed over and has not played yet, where the device says.
    std::optional<std::int64_t> queuedSamples() {
        MMTIME time{};
        time.wType = TIME_SAMPLES;
        if (::waveOutGetPosition(device_, &time, sizeof time) != MMSYSERR_NOERROR ||
            time.wType != TIME_SAMPLES)
            return std::nullopt;
        return written_ - std::int64_t(time.u.sample);
    }

    // Hands over every whole block of `pending`; a block the device still plays waits. False
    // where the device failed (it is closed then).
    bool submit(std::vector<std::int16_t>& pending) {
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
                report_.failed(waveError(r));
                pending.clear();
                lastRanDry_.reset(); // a device that went away looks dry, but was not
                close(false);
                return false;
            }
            report_.succeeded();
            next_ = (next_ + 1) % Blocks;
            used += BlockSamples;
            written_ += std::int64_t(BlockSamples);
        }
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
        return true;
    }

    // The last part block, padded with silence.
    void flush(std::vector<std::int16_t>& pending) {
        if (pending.empty())
            return;
        pending.resize(BlockSamples * ((pending.size() + BlockSamples - 1) / BlockSamples), 0);
        submit(pending);
        pending.clear();
    }

    UINT id_;
    std::string name_;
    ReportOnce report_;
    CRITICAL_SECTION lock_;
    HANDLE wake_ = nullptr;
    HANDLE thread_ = nullptr;
    std::deque<Change> changes_;
    bool stopping_ = false;
    bool idle_ = true; // the thread waits for a tone (and must be woken)
    // the rendering thread's alone:
    HWAVEOUT device_ = nullptr;
    std::array<Block, Blocks> blocks_;
    std::size_t next_ = 0;
    std::int64_t written_ = 0; // samples handed over since the device was opened
    AdaptiveLead lead_{Rate, MinLead};
    std::optional<bool> lastRanDry_;
};

class WaveOutput : public ToneOutput {
public:
    explicit WaveOutput(WaveStream* stream) : stream_(stream) {}
    // A sound system that stopped answering may hold the thread inside waveOut for good: the
    // exit waits a moment, then leaves the stream and its thread behind.
    ~WaveOutput() override {
        if (stream_->stop(1500))
            delete stream_;
    }
    void setTone(bool on, std::uint32_t divisor) override { stream_->setTone(on, divisor); }

private:
    WaveStream* stream_;
};

} // namespace

// Its thread raises itself by its own means (a time-critical priority for the whole stream).
Opened<ToneOutput> openPcmOutput(const std::string& device, std::shared_ptr<RealtimeTiming>) {
    UINT id = WAVE_MAPPER;
    if (device != "default") {
        char* end = nullptr;
        const unsigned long n = std::strtoul(device.c_str(), &end, 10);
        if (device.empty() || *end)
            return Result::failure("waveOut '" + device + "'",
                                   "not a device number (or 'default')");
        id = UINT(n);
    }
    HWAVEOUT handle = nullptr;
    if (const MMRESULT r = openDevice(id, handle); r != MMSYSERR_NOERROR)
        return Result::failure("waveOut '" + device + "'", waveError(r));
    return std::unique_ptr<ToneOutput>(
        std::make_unique<WaveOutput>(new WaveStream(id, handle, device)));
}

void nameStreams(const std::string&, const std::string&) {}

} // namespace platform
