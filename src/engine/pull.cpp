// The pull interface: the host takes decoded PCM in pieces of any size, on
// its own thread, straight from the memory output's frame buffer.

#include <cstring>
#include <memory>
#include <new>

#include "engine/engine.h"
#include "engine/frame_decoder.h"
#include "engine/run_guard.h"
#include "layer3/layer3_decoder.h"
#include "output/wave_file_buffer.h"
#include "platform/message_box.h"
#include "res/strings.h"
#include "stream/args.h"

namespace quaver::engine {

// The dispatch of a pull block that decodes every layer; null otherwise.
// Destroyed by the teardown with the other engine objects.
std::unique_ptr<FrameDecoder> pull_any_layer;

namespace {

constexpr std::uint32_t kLayer3 = 3;
constexpr std::int32_t kMemoryMode = 3;

// The channel choice the decoder is built with: a stream that starts with a
// single channel has only that one to give. Decided by the first header, not
// the current frame, so a decoder rebuilt at a one-channel frame of a
// two-channel stream still feeds both output channels.
std::int32_t pull_channel_choice(const MPEG_Args& block) {
    return block.Header->first_mode == SINGLE_CHANNEL ? 1 : block.ChannelChoice;
}

std::unique_ptr<CLayer3Decoder> new_pull_decoder(MPEG_Args& block) {
    return std::make_unique<CLayer3Decoder>(block.Stream.get(), block.Header.get(), left_filter.get(),
                                            right_filter.get(), current_output.get(),
                                            pull_channel_choice(block));
}

// Decodes the loaded frame; a frame the decoder runs out of memory for
// gives no bytes and is skipped.
std::uint32_t decode_or_skip() {
    try {
        if (pull_any_layer) return pull_any_layer->decode_frame();
        return current_decoder->decode_frame_bytes();
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// The frame just decoded becomes the one being handed out.
std::uint32_t take_frame(std::uint32_t bytes) {
    pull_bytes_left = bytes;
    pull_offset = 0;
    pull_data = static_cast<CWaveFileBuffer*>(current_output.get())->PcmData();
    return bytes;
}

}  // namespace

}  // namespace quaver::engine

MPEG_Args* quaver::engine::open_pull(const char* file, bool all_layers) {
    using namespace quaver;
    const engine::RunClaim claim;
    if (!claim.owned()) {
        platform::message_box(engine::kEngineBusy, nullptr, platform::MB_ICONWARNING);
        return nullptr;
    }
    if (file == nullptr || !engine::set_source_path(file)) return nullptr;
    // The decoder of a stream left open refers to its block's stream: both go.
    if (pull_args) mp3Worker_Exit(0);

    std::unique_ptr<MPEG_Args> block;
    try {
        block = std::make_unique<MPEG_Args>(file, "", all_layers);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // No Layer III header (the block has said so): nothing to decode, nothing left open.
    if (!block->Header || !block->Header->synced) return nullptr;
    block->OutputMode = engine::kMemoryMode;
    pull_args = std::move(block);
    MPEG_Args& b = *pull_args;

    const std::int32_t choice = engine::pull_channel_choice(b);
    const float scale = b.UseScale ? b.Scale : CSynthesisFilter::kDefaultScale;
    left_filter = std::make_unique<CSynthesisFilter>(0, scale);
    if (stream::pcm_channels(*b.Header, choice) == 2) right_filter = std::make_unique<CSynthesisFilter>(1, scale);
    current_output = CreateFileOutput(b);
    if (!current_output) {
        mp3Worker_Exit(0);
        return nullptr;
    }
    if (b.AllLayers)
        engine::pull_any_layer = std::make_unique<engine::FrameDecoder>(
            b.Stream.get(), b.Header.get(), left_filter.get(), right_filter.get(), current_output.get(),
            engine::pull_channel_choice(b));
    else if (b.Header->layer() == engine::kLayer3)
        current_decoder = engine::new_pull_decoder(b);
    engine::take_frame(current_decoder || engine::pull_any_layer ? engine::decode_or_skip() : 0);
    return pull_args.get();
}

unsigned quaver::engine::next_pull_buffer(char* destination, unsigned length) {
    using namespace quaver;
    const engine::RunClaim claim;
    if (!claim.owned() || !pull_args || !current_output) return 0;
    if (destination == nullptr || length == 0) return 0;
    MPEG_Args& b = *pull_args;
    engine::BlockLock lock(b.Mutex);

    std::uint32_t copied = 0;
    if (pull_bytes_left > 0) {
        if (length < pull_bytes_left) {
            std::memcpy(destination, pull_data + pull_offset, length);
            pull_bytes_left -= length;
            pull_offset += length;
            return length;
        }
        std::memcpy(destination, pull_data + pull_offset, pull_bytes_left);
        copied = pull_bytes_left;
    }
    pull_bytes_left = 0;
    pull_offset = 0;
    std::uint32_t remaining = length - copied;

    while (remaining > 0) {
        if (!b.Header->read_header(b.Stream.get(), &pull_crc)) break;
        if (!engine::pull_any_layer) {
            if (b.Header->layer() != engine::kLayer3) {
                current_decoder.reset();  // frames of other layers give no bytes
                continue;
            }
            if (!current_decoder) current_decoder = engine::new_pull_decoder(b);
        }
        const std::uint32_t n = engine::take_frame(engine::decode_or_skip());
        if (n == 0) continue;
        if (remaining < n) {
            std::memcpy(destination + copied, pull_data, remaining);
            pull_bytes_left = n - remaining;
            pull_offset = remaining;
            remaining = 0;
        } else {
            std::memcpy(destination + copied, pull_data, n);
            copied += n;
            remaining -= n;
            pull_bytes_left = 0;
            pull_offset = 0;
        }
    }
    return length - remaining;
}

int quaver::engine::close_pull(MPEG_Args* block) {
    using namespace quaver;
    const engine::RunClaim claim;
    if (!claim.owned()) {
        platform::message_box(engine::kEngineBusy, nullptr, platform::MB_ICONWARNING);
        return 0;
    }
    if (block != nullptr && block != pull_args.get()) {
        platform::message_box_id(res::IDS_CLOSE_FAILED);
        return 0;
    }
    // Nothing open: there is nothing to close, and nothing is said.
    if (!pull_args) return block == nullptr ? 1 : 0;
    const platform::MutexHandle mutex = pull_args->Mutex;  // outlives the block
    engine::BlockLock lock(mutex);
    if (pull_args->StopRequest) {
        mp3Worker_Exit(1);
        lock.release();
        platform::message_box_id(res::IDS_DONE);
        return 1;
    }
    mp3Worker_Exit(0);
    return 1;
}
