#include "output/output_buffer.h"

#include "output/synthesis_filter.h"

// Back to the filter's 16-bit samples: the float path's values are its window
// sums times scale / 32768, so times 32768 they are the sums times the scale
// again, exactly, and convert as the 16-bit path converts them.
void COutputBuffer::PutFloatSamples(std::uint32_t channel, const float* values, std::uint32_t count) {
    std::int16_t pcm[32];
    while (count > 0) {
        const std::uint32_t n = count < 32 ? count : 32;
        for (std::uint32_t i = 0; i < n; ++i) pcm[i] = quaver::output::to_pcm16(values[i] * 32768.0f);
        PutSamples(channel, pcm, n);
        values += n;
        count -= n;
    }
}
