#include "engine/frame_count.h"

#include "platform/file.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

namespace quaver::engine {

FrameCount count_frames(const char* path) {
    FrameCount count;
    // Opening through the stream would tell the user of a missing file; here
    // that is the caller's business.
    if (path == nullptr || !platform::File::open_read(path).is_open()) return count;
    CIbitstream stream(path);
    CHeader header;
    Ccrc16* crc = nullptr;
    while (header.read_header(&stream, &crc)) {
        if (header.layer() == 3)
            ++count.layer3_frames;
        else
            ++count.other_frames;
    }
    count.found = header.synced && count.layer3_frames > 0;
    return count;
}

}  // namespace quaver::engine
