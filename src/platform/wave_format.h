// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>

// The PCM format record exactly as a RIFF "fmt " chunk stores it.
struct pcmwaveformat_tag {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
};
static_assert(sizeof(pcmwaveformat_tag) == 16);

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
