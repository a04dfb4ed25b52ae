#include "engine/session.h"

#include <new>

namespace quaver::engine {

Session::Session(CIbitstream& stream, CHeader& header, SessionSlots slots, std::int32_t channel_choice,
                 float scale)
    : stream_(stream),
      header_(header),
      slots_(slots),
      choice_(channel_choice),
      scale_(scale),
      channels_(stream::pcm_channels(header, channel_choice)),
      layer_(header.layer()),
      layer3_seen_(header.layer() == stream::kLayer3 ? 1 : 0) {}

void Session::build_filters() {
    slots_.right.reset();
    slots_.left = std::make_unique<CSynthesisFilter>(0, scale_);
    if (channels_ == 2) slots_.right = std::make_unique<CSynthesisFilter>(1, scale_);
}

std::unique_ptr<CLayer3Decoder> Session::new_decoder() {
    // The decoder routes single-channel frames itself; the choice still
    // picks the channel of two-channel frames when the stream started with one.
    return std::make_unique<CLayer3Decoder>(&stream_, &header_, slots_.left.get(), slots_.right.get(),
                                            slots_.output.get(), choice_);
}

void Session::start() {
    layer_ = header_.layer();
    slots_.decoder.reset();
    if (layer_ == stream::kLayer3) slots_.decoder = new_decoder();
}

std::uint32_t Session::decode() {
    if (header_.layer() != layer_) {
        layer_ = header_.layer();
        slots_.decoder.reset();
        if (layer_ == stream::kLayer3) slots_.decoder = new_decoder();
    }
    if (layer_ != stream::kLayer3 || !slots_.decoder) return 0;
    try {
        return slots_.decoder->decode_frame_bytes();
    } catch (const std::bad_alloc&) {
        // Skipped, as a frame the decoder has no main data for is.
        return 0;
    }
}

bool Session::next() {
    Ccrc16* crc = nullptr;
    if (!header_.read_header(&stream_, &crc)) return false;
    if (header_.layer() == stream::kLayer3) ++layer3_seen_;
    return true;
}

SeekResult Session::seek(std::uint64_t target, FrameCount count) {
    if (!stream_.rewindable()) return SeekResult::impossible;
    if (!stream_.rewind()) return SeekResult::past_end;
    // The first header is searched for again, exactly as at the start.
    header_.synced = false;
    layer3_seen_ = 0;
    if (!next()) return SeekResult::past_end;
    // Frames in front of the loaded one, as `count` counts them.
    auto passed = [&]() -> std::uint64_t {
        if (count == FrameCount::all) return static_cast<std::uint64_t>(stream_.frame_index.load());
        return layer3_seen_ - (header_.layer() == stream::kLayer3 ? 1 : 0);
    };
    const std::uint64_t first = target > kPrimingFrames ? target - kPrimingFrames : 0;
    while (passed() < first)
        if (!next()) return SeekResult::past_end;
    // A fresh decoder and filters, as for a stream that begins here; what
    // they decode before the target goes nowhere.
    if (slots_.left) slots_.left->Reset();
    if (slots_.right) slots_.right->Reset();
    start();
    while (passed() < target) {
        if (header_.layer() != layer_) start();
        if (slots_.decoder) {
            slots_.decoder->output = nullptr;
            try {
                slots_.decoder->decode_frame();
            } catch (const std::bad_alloc&) {
            }
            slots_.decoder->output = slots_.output.get();
        }
        if (!next()) return SeekResult::past_end;
    }
    return SeekResult::done;
}

bool Session::reposition(std::int32_t frame) {
    if (!header_.seek_frame(&stream_, frame)) return false;
    if (slots_.left) slots_.left->Reset();
    if (slots_.right) slots_.right->Reset();
    if (slots_.decoder) slots_.decoder->reset_stream();
    return true;
}

}  // namespace quaver::engine
