#pragma once

class WaveOutDevice;
using WaveOutHandle = WaveOutDevice*;  // nullptr = no device
