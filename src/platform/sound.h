#pragma once

namespace quaver::platform {

class WaveOutDevice;
using WaveOutHandle = WaveOutDevice*;  // nullptr = no device

}  // namespace quaver::platform
