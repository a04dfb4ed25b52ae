// SPDX-License-Identifier: MIT
#pragma once
// What quaver::Decoder::stream_info() and quaver_stream_info() report, put
// together from the frame walk at open or, for a source read forward, from
// the first frame alone.

#include "quaver/decoder.h"
#include "quaver/export.h"
#include "quaver/handle.h"
#include "stream/measure.h"

class CHeader;

namespace quaver::engine {

// From the walk over every frame of a source that can seek, with the
// headers it kept (stream::measure_stream): `first_audio` describes the
// audio, `first` a stream that has no audio frame. Also what `quaver info`
// says of these figures.
QUAVER_API StreamInfo describe_walked(const stream::StreamMeasure& m, const CHeader& first,
                                      const CHeader& first_audio);
// From the first frame of a source read forward (`first` its header,
// `e` the info frame it may be).
StreamInfo describe_first_frame(const CHeader& first, const stream::EncoderHeader& e);
// The C form.
void to_details(const StreamInfo& in, quaver_stream_details& out);

}  // namespace quaver::engine
