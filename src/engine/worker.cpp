// The decoding worker: frame loop with the stop/seek protocol, its window
// messages, and the teardown every run ends with.

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "engine/engine.h"
#include "engine/frame_decoder.h"
#include "engine/run_guard.h"
#include "layer3/layer3_decoder.h"
#include "output/wave_file_buffer.h"
#include "platform/message_box.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "res/strings.h"
#include "stream/args.h"

std::unique_ptr<CLayer3Decoder> current_decoder;

namespace quaver::engine {

namespace {

std::unique_ptr<COutputBuffer> sound_device_output(MPEG_Args& block) {
    return CreateDeviceOutput(block, equalizer_hook);
}

std::atomic<DeviceOutputFactory> device_output_factory{sound_device_output};

constexpr std::uint32_t kLayer3 = 3;
constexpr std::int32_t kPositionInterval = 16;

// A stream that was repositioned to frame 0 of a fixed-size family reports
// the frame before it (-1); a window gets 0 instead of a huge unsigned value.
std::uintptr_t position_param(const CIbitstream& stream) {
    const std::int32_t index = stream.frame_index;
    return index < 0 ? 0u : static_cast<std::uintptr_t>(index);
}

void post_position(platform::WindowHandle window, const CIbitstream& stream) {
    platform::post_message(window, WM_MP3_POSITION, position_param(stream), 0);
}

// Modes 0 and 1 play through the sound device; without a device output
// installed they fail the way a device that cannot be opened does.
class NoDeviceOutput final : public COutputBuffer {
 public:
    void PutSample(std::uint32_t, std::int16_t) override {}
    void Commit(std::int32_t) override {}
    std::int32_t OpenFailed() override { return 1; }
    void Discard() override {}
    void RequestStop() override {}
};

std::unique_ptr<COutputBuffer> create_output(MPEG_Args& block) {
    if (block.OutputMode == 0 || block.OutputMode == 1) {
        if (const DeviceOutputFactory factory = device_output_factory.load()) return factory(block);
        platform::message_box_id(res::IDS_DEVICE_FAILED, platform::MB_ICONWARNING);
        return std::make_unique<NoDeviceOutput>();
    }
    return CreateFileOutput(block);
}

bool output_write_failed() {
    const auto* file = dynamic_cast<const CWaveFileBuffer*>(current_output.get());
    return file != nullptr && file->WriteFailed();
}

bool output_completed() {
    auto* file = dynamic_cast<CWaveFileBuffer*>(current_output.get());
    return file == nullptr || !file->HasFile() || file->Close();
}

std::uint32_t end_after_output_failure(MPEG_Args& block) {
    BlockLock lock(block.Mutex);
    const bool stopped = block.StopRequest;
    mp3Worker_Exit(0);
    lock.release();
    platform::post_message(block.NotifyWindow, stopped ? WM_MP3_STOPPED : WM_MP3_FINISHED, 0, 0);
    return 1;
}

std::unique_ptr<CLayer3Decoder> new_decoder(MPEG_Args& block, std::int32_t channel_choice) {
    return std::make_unique<CLayer3Decoder>(block.Stream.get(), block.Header.get(),
                                            left_filter.get(), right_filter.get(),
                                            current_output.get(), channel_choice);
}

}  // namespace

DeviceOutputFactory set_device_output_factory(DeviceOutputFactory factory) {
    return device_output_factory.exchange(factory);
}

void install_output(std::unique_ptr<COutputBuffer> output) { current_output = std::move(output); }

}  // namespace quaver::engine

namespace quaver::engine {
extern std::unique_ptr<FrameDecoder> pull_any_layer;
}

void quaver::engine::tear_down(int abort) {
    if (abort == 1 && current_output) current_output->RequestStop();
    pull_any_layer.reset();
    current_output.reset();
    left_filter.reset();
    right_filter.reset();
    current_decoder.reset();
    pull_bytes_left = 0;
    pull_data = nullptr;
    pull_args.reset();
}

std::uint32_t quaver::engine::run_worker(MPEG_Args* block) {
    using namespace quaver;
    using engine::BlockLock;

    const engine::RunClaim claim;
    if (!claim.owned()) return 1;
    // The teardown destroys the pull-mode block, so a run on it would end on
    // freed memory; the pull interface has its own loop for that block.
    if (block == pull_args.get()) return 1;
    // A pull stream left open would be decoded with the objects this run
    // replaces; it is closed now rather than at the end of the run.
    if (pull_args) mp3Worker_Exit(0);
    // A block without an open stream and a first header has nothing to decode
    // and nothing to size the output by.
    if (block == nullptr || !block->Stream || !block->Header || !block->Header->synced) {
        mp3Worker_Exit(0);
        return 1;
    }
    CIbitstream& stream = *block->Stream;
    CHeader& header = *block->Header;
    const platform::WindowHandle window = block->NotifyWindow;
    std::uint32_t layer = header.layer();
    // The decoder routes single-channel frames itself; the choice still picks
    // the channel of two-channel frames when the stream started with one.
    const std::int32_t channel_choice = block->ChannelChoice;
    const bool two_filters = quaver::stream::pcm_channels(header, channel_choice) == 2;

    const float scale = block->UseScale ? block->Scale : CSynthesisFilter::kDefaultScale;
    left_filter = std::make_unique<CSynthesisFilter>(0, scale);
    if (two_filters) right_filter = std::make_unique<CSynthesisFilter>(1, scale);

    const bool known_mode = block->OutputMode >= 0 && block->OutputMode <= 3;
    if (!block->KeepOutput && known_mode) current_output = engine::create_output(*block);

    if (!current_output) {
        mp3Worker_Exit(0);
        return 1;
    }
    if (current_output->OpenFailed() != 0) {
        platform::post_message(window, WM_MP3_FINISHED, 1, 0);
        mp3Worker_Exit(0);
        return 1;
    }

    // A block that asks for all layers decodes every frame through the
    // dispatch; otherwise only Layer III frames reach a decoder.
    std::unique_ptr<engine::FrameDecoder> any_layer;
    if (block->AllLayers)
        any_layer = std::make_unique<engine::FrameDecoder>(&stream, &header, left_filter.get(), right_filter.get(),
                                                           current_output.get(), channel_choice);
    else if (layer == engine::kLayer3)
        current_decoder = engine::new_decoder(*block, channel_choice);

    platform::send_message(window, WM_MP3_STARTED, 0, 0);

    for (;;) {
        platform::thread_checkpoint();
        {
            BlockLock lock(block->Mutex);
            if (block->StopRequest) {
                mp3Worker_Exit(1);
                lock.release();
                platform::post_message(window, WM_MP3_STOPPED, 0, 0);
                return 0;
            }
            if (block->SeekRequest) {
                current_output->Discard();
                const auto target = static_cast<std::int32_t>(block->SeekTarget.load());
                if (!header.seek_frame(&stream, target)) {
                    // A target past the end: the run is over, and whoever
                    // follows it is told so as at the end of the file.
                    mp3Worker_Exit(0);
                    lock.release();
                    platform::post_message(window, WM_MP3_FINISHED, 0, 0);
                    return 1;
                }
                block->SeekRequest = false;
                left_filter->Reset();
                if (right_filter) right_filter->Reset();
                if (current_decoder) current_decoder->reset_stream();
                if (any_layer) any_layer->reset_stream();
                platform::post_message(window, WM_MP3_SEEKED, 0, 0);
                engine::post_position(window, stream);
            }
            if (stream.frame_index % engine::kPositionInterval == 0 && !block->StopRequest)
                engine::post_position(window, stream);
        }

        if (any_layer) {
            try {
                any_layer->decode_frame();
            } catch (const std::bad_alloc&) {
                // Skipped, as a frame the decoder had no memory for is.
            }
        } else if (header.layer() != layer) {
            if (header.layer() == engine::kLayer3)
                current_decoder = engine::new_decoder(*block, channel_choice);
            else
                current_decoder.reset();
            layer = header.layer();
        }
        if (!any_layer && layer == engine::kLayer3 && current_decoder) {
            try {
                current_decoder->decode_frame();
            } catch (const std::bad_alloc&) {
                // Skipped, as a frame the decoder had no memory for is.
            }
        }
        // A file that can take no more (a full disk) ends the run: its output
        // has said why once, and keeps what was written. Whoever follows the
        // run is told it is over, as after a failed seek.
        if (engine::output_write_failed()) return engine::end_after_output_failure(*block);

        Ccrc16* crc = nullptr;
        if (!header.read_header(&stream, &crc)) break;
    }

    // A file output is completed here, so that a failure to finish it (the
    // disk filled with the last data) fails the run instead of passing for
    // its end. It has told the user already.
    if (!engine::output_completed()) return engine::end_after_output_failure(*block);

    BlockLock lock(block->Mutex);
    const bool stopped = block->StopRequest;
    if (!stopped) engine::post_position(window, stream);
    mp3Worker_Exit(0);
    block->Finished = true;
    if (!stopped) platform::post_message(window, WM_MP3_FINISHED, 0, 0);
    return 0;
}
