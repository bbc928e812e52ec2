// The sound card through WASAPI in shared mode, for a stream loop (sample_stream.h). A sample
// written reaches the system's mixer at once, so the stream's lead is all its latency. The stream
// is stopped with silence still queued and reset before the next one: a stream that runs dry is
// refilled with silence ahead of what comes next by some audio stacks (Wine's PulseAudio driver
// puts a whole buffer of it there), which would delay the next signal.
//
// The stream takes the mixer's own format where it runs at 48 kHz (the usual case), each sample
// copied to every channel; otherwise it asks the mixer to convert a 48 kHz mono stream.
#include "platform/speaker/tone_synth.h"
#include "platform/speaker/windows/mono_format.h"
#include "platform/speaker/windows/pcm_sinks.h"

#include <windows.h>

#include <audioclient.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

namespace platform {
namespace {

using synth::Rate;

constexpr REFERENCE_TIME BufferDuration = 1000000; // 100 ms, in 100 ns units; never filled
// What the lead holds beyond the mixer's period: a write that late still comes before the pass
// that takes it.
constexpr std::chrono::milliseconds WakeMargin{2};

// Holds one reference to a COM object.
template <class T> class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    void reset() {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

std::string hresultText(const char* call, HRESULT hr) {
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, DWORD(hr), 0, text, sizeof text, nullptr);
    std::string said(text, n);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.'))
        said.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    return std::string(call) + " failed (" + code + (said.empty() ? "" : ": " + said) + ")";
}

class WasapiSink : public SampleSink {
public:
    ~WasapiSink() override {
        close(false);
        if (comReady_)
            ::CoUninitialize();
    }

    std::string name() const override { return "WASAPI 'default'"; }
    // The mixer takes a period of samples at a time: the lead holds one and a margin for the
    // thread's wake-ups.
    std::chrono::milliseconds minLead() const override {
        return std::chrono::milliseconds((periodFrames_ * 1000 + Rate - 1) / Rate) + WakeMargin;
    }
    double paceToleranceMs() const override { return 0; } // not judged by the position

    bool isOpen() const override { return bool(client_); }

    std::string open() override {
        if (!comReady_) {
            const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (FAILED(hr))
                return hresultText("CoInitializeEx", hr);
            comReady_ = true;
        }
        std::string failed = connect();
        if (!failed.empty())
            close(false);
        return failed;
    }

    void close(bool playOut) override {
        if (!client_)
            return;
        UINT32 padding = 0;
        for (int waited = 0; playOut && started_ && waited < 500 &&
                             SUCCEEDED(client_->GetCurrentPadding(&padding)) && padding > 0;
             waited += 5)
            ::Sleep(5);
        client_->Stop();
        render_.reset();
        session_.reset();
        endpoint_.reset();
        client_.reset();
        started_ = false;
    }

    void begin() override {
        client_->Stop();
        client_->Reset(); // nothing queued, the position back at 0
        started_ = false;
        written_ = 0;
    }

    std::optional<std::string> submit(std::vector<std::int16_t>& pending) override {
        UINT32 padding = 0;
        HRESULT hr = client_->GetCurrentPadding(&padding);
        if (FAILED(hr))
            return fail("IAudioClient::GetCurrentPadding", hr, pending);
        // The mixer takes a period at each pass, so a lead of a period and the margin leaves at
        // least the margin queued after every pass unless this thread came that much late: an
        // empty buffer counts only then. (Wine's PulseAudio driver counts a period played at each
        // tick of its own, some ticks early to catch up, and shows an empty buffer while the
        // server still holds the samples.)
        const auto now = std::chrono::steady_clock::now();
        if (started_ && padding == 0 && now - lastSubmit_ >= WakeMargin)
            starved_ = true;
        if (now - lastLook_ >= std::chrono::milliseconds(100))
            lookAtVolumes();
        lastSubmit_ = now;
        const UINT32 n = std::min<UINT32>(bufferFrames_ - std::min(padding, bufferFrames_),
                                          UINT32(pending.size()));
        if (n) {
            BYTE* data = nullptr;
            if (FAILED(hr = render_->GetBuffer(n, &data)))
                return fail("IAudioRenderClient::GetBuffer", hr, pending);
            convert(pending.data(), n, data);
            if (FAILED(hr = render_->ReleaseBuffer(n, 0)))
                return fail("IAudioRenderClient::ReleaseBuffer", hr, pending);
            written_ += n;
            pending.erase(pending.begin(), pending.begin() + n);
        }
        if (!started_ && written_ > 0) {
            if (FAILED(hr = client_->Start()))
                return fail("IAudioClient::Start", hr, pending);
            started_ = true;
        }
        return std::nullopt;
    }

    void flush(std::vector<std::int16_t>& pending) override {
        if (client_)
            submit(pending);
        pending.clear();
    }

    // Stopped while silence is still queued, so the stream never runs dry.
    void end() override {
        if (client_) {
            client_->Stop();
            started_ = false;
        }
    }

    std::int64_t written() const override { return written_; }

    // What the mixer has not taken yet. (Its clock is not used to judge the pace: under Wine it
    // moves a period at a time whatever was played.)
    std::optional<std::int64_t> queued() override { return std::nullopt; }

    // The mixer came for samples and found none: a gap in what was playing.
    bool starved() override { return std::exchange(starved_, false); }

    // What the session's and the endpoint's mute and volume say (the volume mixer's, and the
    // speakers' own), as last looked at from the stream's thread, and a device unplugged.
    Hearing hearing() override {
        switch (silence_.load()) {
        case Silence::Unplugged:
            return {false, "the sound device was unplugged or disabled"};
        case Silence::EndpointMuted:
            return {false, "the speakers are muted"};
        case Silence::EndpointAtZero:
            return {false, "the speakers are at volume 0"};
        case Silence::SessionMuted:
            return {false, "the driver is muted in the volume mixer"};
        case Silence::SessionAtZero:
            return {false, "the driver is at volume 0 in the volume mixer"};
        case Silence::None:
            break;
        }
        return {};
    }

private:
    std::string connect() {
        Com<IMMDeviceEnumerator> devices;
        HRESULT hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator), devices.putVoid());
        if (FAILED(hr))
            return hresultText("CoCreateInstance(MMDeviceEnumerator)", hr);
        Com<IMMDevice> device;
        if (FAILED(hr = devices->GetDefaultAudioEndpoint(eRender, eConsole, device.put())))
            return hresultText("IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr);
        if (FAILED(hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                         client_.putVoid())))
            return hresultText("IMMDevice::Activate(IAudioClient)", hr);
        if (std::string failed = initialize(); !failed.empty())
            return failed;
        if (FAILED(hr = client_->GetBufferSize(&bufferFrames_)))
            return hresultText("IAudioClient::GetBufferSize", hr);
        if (FAILED(hr = client_->GetService(__uuidof(IAudioRenderClient), render_.putVoid())))
            return hresultText("IAudioClient::GetService(IAudioRenderClient)", hr);
        // Where the system offers them: a silence they show is said, their absence is not.
        session_.reset();
        endpoint_.reset();
        client_->GetService(__uuidof(ISimpleAudioVolume), session_.putVoid());
        device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, endpoint_.putVoid());
        lookAtVolumes();
        started_ = false;
        starved_ = false;
        written_ = 0;
        return {};
    }

    // The mixer's format where it runs at our rate in floats or 16-bit samples, else ours for the
    // mixer to convert.
    std::string initialize() {
        WAVEFORMATEX* mix = nullptr;
        HRESULT hr = client_->GetMixFormat(&mix);
        if (FAILED(hr))
            return hresultText("IAudioClient::GetMixFormat", hr);
        channels_ = mix->nChannels;
        floats_ = isFloat(*mix);
        const bool takeMix =
            mix->nSamplesPerSec == Rate && (floats_ || mix->wBitsPerSample == 16) && channels_;
        if (takeMix)
            hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, BufferDuration, 0, mix, nullptr);
        ::CoTaskMemFree(mix);
        if (takeMix)
            return FAILED(hr) ? hresultText("IAudioClient::Initialize", hr) : period();
        WAVEFORMATEX own = monoFormat();
        channels_ = 1;
        floats_ = false;
        hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                     AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                 BufferDuration, 0, &own, nullptr);
        return FAILED(hr) ? hresultText("IAudioClient::Initialize", hr) : period();
    }

    // The period the mixer runs shared streams at, in our frames. (Windows 10's shorter periods
    // are not asked for: their buffer is a period or two, which a thread that ticks every
    // millisecond cannot keep filled.)
    std::string period() {
        REFERENCE_TIME standard = 0;
        periodFrames_ = Rate / 100; // 10 ms, the usual
        if (SUCCEEDED(client_->GetDevicePeriod(&standard, nullptr)) && standard > 0)
            periodFrames_ = UINT32(standard * Rate / 10000000);
        return {};
    }

    static bool isFloat(const WAVEFORMATEX& format) {
        if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
            return format.wBitsPerSample == 32;
        if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
            const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
            return format.wBitsPerSample == 32 &&
                   IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        }
        return false;
    }

    void convert(const std::int16_t* from, UINT32 frames, BYTE* to) const {
        if (floats_) {
            auto* out = reinterpret_cast<float*>(to);
            for (UINT32 i = 0; i < frames; ++i)
                for (unsigned c = 0; c < channels_; ++c)
                    *out++ = float(from[i]) / 32768.0f;
        } else {
            auto* out = reinterpret_cast<std::int16_t*>(to);
            for (UINT32 i = 0; i < frames; ++i)
                for (unsigned c = 0; c < channels_; ++c)
                    *out++ = from[i];
        }
    }

    std::optional<std::string> fail(const char* call, HRESULT hr,
                                    std::vector<std::int16_t>& pending) {
        pending.clear();
        close(false);
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED)
            silence_ = Silence::Unplugged;
        return hresultText(call, hr);
    }

    // On the stream's thread, at the stream's start and every tenth of a second while it runs.
    void lookAtVolumes() {
        BOOL muted = FALSE;
        float level = 1;
        Silence now = Silence::None;
        if (endpoint_ && SUCCEEDED(endpoint_->GetMute(&muted)) && muted)
            now = Silence::EndpointMuted;
        else if (endpoint_ && SUCCEEDED(endpoint_->GetMasterVolumeLevelScalar(&level)) &&
                 level <= 0)
            now = Silence::EndpointAtZero;
        else if (session_ && SUCCEEDED(session_->GetMute(&muted)) && muted)
            now = Silence::SessionMuted;
        else if (session_ && SUCCEEDED(session_->GetMasterVolume(&level)) && level <= 0)
            now = Silence::SessionAtZero;
        silence_ = now;
        lastLook_ = std::chrono::steady_clock::now();
    }

    enum class Silence {
        None,
        Unplugged,
        EndpointMuted,
        EndpointAtZero,
        SessionMuted,
        SessionAtZero
    };

    bool comReady_ = false;
    Com<IAudioClient> client_;
    Com<IAudioRenderClient> render_;
    Com<ISimpleAudioVolume> session_;
    Com<IAudioEndpointVolume> endpoint_;
    std::atomic<Silence> silence_{Silence::None}; // read by other threads
    std::chrono::steady_clock::time_point lastLook_{};
    UINT32 bufferFrames_ = 0;
    UINT32 periodFrames_ = Rate / 100;
    unsigned channels_ = 1;
    bool floats_ = false;
    bool started_ = false;
    bool starved_ = false;
    std::int64_t written_ = 0; // frames since the stream began
    std::chrono::steady_clock::time_point lastSubmit_{};
};

} // namespace

std::unique_ptr<SampleSink> wasapiSink() {
    return std::make_unique<WasapiSink>();
}

} // namespace platform
