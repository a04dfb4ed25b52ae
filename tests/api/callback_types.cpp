// The callback types of the public header are the ones the library calls
// through: with both declarations in one translation unit, a difference is
// a conflicting declaration and the suite does not build.
#include "output/wave_out_buffer.h"
#include "quaver/quaver.h"
