// SPDX-License-Identifier: MIT
// The public header declares what the library itself declares: with both
// declarations in one translation unit, a difference in a callback type or
// a launcher's signature is a conflicting declaration and the suite does
// not build.
#include "output/wave_out_buffer.h"
#include "ui/launchers.h"
#include "quaver/quaver.h"
