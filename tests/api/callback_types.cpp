// The callback types of the public header are the ones the library calls
// through: declaring both in one translation unit fails to compile otherwise.
#include "output/wave_out_buffer.h"
#include "quaver/quaver.h"

#include <type_traits>

static_assert(std::is_same_v<EqualizeFunc, void (*)(unsigned char*, unsigned)>);
static_assert(std::is_same_v<GetNextCdChunkFunc, std::int32_t (*)(unsigned char*, unsigned)>);
