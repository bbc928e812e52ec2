#pragma once

// The format the Windows sound-card outputs render: 16-bit mono at the synthesizer's rate.
#include "platform/speaker/tone_synth.h"

#include <windows.h>

#include <mmreg.h>

namespace platform {

inline WAVEFORMATEX monoFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = synth::Rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = synth::Rate * 2;
    return format;
}

} // namespace platform
