// SPDX-License-Identifier: MIT
#include "engine/session.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/run_guard.h"
#include "engine/seek_index.h"
#include "output/wave_file_buffer.h"
#include "platform/file.h"
#include "output/wave_out_buffer.h"
#include "res/strings.h"
#include "stream/args.h"
#include "stream/measure.h"

namespace quaver::engine {

std::unique_ptr<COutputBuffer> sound_device_output(MPEG_Args& block) {
    return CreateDeviceOutput(block, engine_state().equalizer_hook);
}

namespace {

// Modes 0 and 1 play through the sound device; without a device output
// installed they fail the way a device that cannot be opened does, with a
// report of why for the run to tell.
class NoDeviceOutput final : public COutputBuffer {
 public:
    NoDeviceOutput() {
        platform::Report r;
        r.id = res::IDS_DEVICE_FAILED;
        r.text = res::load_string(res::IDS_DEVICE_FAILED);
        r.flags = platform::MB_ICONWARNING;
        reports.add(std::move(r));
    }
    void PutSample(std::uint32_t, std::int16_t) override {}
    void Commit(std::int32_t) override {}
    std::int32_t OpenFailed() override { return 1; }
    void Discard() override {}
    void RequestStop() override {}

    platform::Reports reports{platform::Tell::caller};
};

}  // namespace

DeviceOutputFactory set_device_output_factory(DeviceOutputFactory factory) {
    return engine_state().device_output_factory.exchange(factory);
}

bool install_output(std::unique_ptr<COutputBuffer> output) {
    // A run under way writes into the current output: it is not replaced
    // under it. A pull call under way is waited for; an open pull stream
    // decodes into the output replaced here, so it is closed first, as a
    // run that starts closes it.
    const PullClaim claim;
    if (!claim.owned()) return false;
    const std::lock_guard turn(pull_turn);
    EngineState& state = engine_state();
    if (state.pull) tear_down(0);
    state.current_output = std::move(output);
    return true;
}

std::unique_ptr<COutputBuffer> create_output(MPEG_Args& block) {
    if (block.OutputMode == output::kDeviceMode || block.OutputMode == output::kDeviceModeAlt) {
        if (const DeviceOutputFactory factory = engine_state().device_output_factory.load()) return factory(block);
        return std::make_unique<NoDeviceOutput>();
    }
    return CreateFileOutput(block, platform::Tell::caller);
}

platform::Reports* reports_of(COutputBuffer* output) {
    if (output == nullptr) return nullptr;
    if (auto* file = dynamic_cast<CWaveFileBuffer*>(output)) return &file->reports();
    if (auto* device = dynamic_cast<CWaveOutBuffer*>(output)) return &device->reports();
    if (auto* none = dynamic_cast<NoDeviceOutput*>(output)) return &none->reports;
    return nullptr;
}

bool Session::output_failed() const {
    const auto* file = dynamic_cast<const CWaveFileBuffer*>(slots_.output.get());
    return file != nullptr && file->WriteFailed();
}

bool Session::finish_output() {
    auto* file = dynamic_cast<CWaveFileBuffer*>(slots_.output.get());
    return file == nullptr || !file->HasFile() || file->Close();
}

Session::Session(CIbitstream& stream, CHeader& header, SessionSlots slots, std::int32_t channel_choice,
                 float scale)
    : stream_(stream),
      header_(header),
      slots_(slots),
      choice_(channel_choice),
      scale_(scale),
      channels_(stream::pcm_channels(header, channel_choice)),
      layer_(header.layer()),
      decoded_layer_(header.layer()),
      layer3_seen_(header.layer() == stream::kLayer3 ? 1 : 0),
      all_layers_(stream.all_kinds) {}

void Session::build_filters() {
    layer12_.reset();  // it holds the filters
    slots_.right.reset();
    slots_.left = std::make_unique<CSynthesisFilter>(0, scale_);
    if (channels_ == 2) slots_.right = std::make_unique<CSynthesisFilter>(1, scale_);
}

std::unique_ptr<CLayer3Decoder> Session::new_decoder() {
    // The decoder routes single-channel frames itself; the choice still
    // picks the channel of two-channel frames when the stream started with one.
    auto decoder = std::make_unique<CLayer3Decoder>(&stream_, &header_, slots_.left.get(), slots_.right.get(),
                                                    slots_.output.get(), choice_);
    // Decoding every layer, each frame gives its samples, so that lengths,
    // positions and seeks, which count frames, agree with what is read.
    decoder->keep_time_without_data = all_layers_;
    return decoder;
}

void Session::start() {
    // The output is in its slot now; float samples go to it past the 16-bit path.
    auto* wave = dynamic_cast<CWaveFileBuffer*>(slots_.output.get());
    quaver::output::FloatOutput* floats = float_samples_ && wave != nullptr ? wave->float_sink() : nullptr;
    for (CSynthesisFilter* f : {slots_.left.get(), slots_.right.get()})
        if (f != nullptr) f->SetFloatOutput(floats);
    layer_ = header_.layer();
    decoded_layer_ = layer_;
    slots_.decoder.reset();
    if (layer_ == stream::kLayer3) slots_.decoder = new_decoder();
}

CLayer12Decoder& Session::layer12() {
    if (!layer12_)
        layer12_ = std::make_unique<CLayer12Decoder>(slots_.left.get(), slots_.right.get(), choice_,
                                                     header_.first_mode == SINGLE_CHANNEL);
    return *layer12_;
}

void Session::meet_layer() {
    const std::uint32_t layer = header_.layer();
    if (layer == decoded_layer_) return;
    // A change of layer starts the polyphase synthesis over with an empty
    // history, as mpg123 does: the first slots of the new layer's frame are
    // not mixed with the tail of the other layer's signal. The Layer III
    // overlap and reservoir stay.
    decoded_layer_ = layer;
    if (slots_.left) slots_.left->Reset();
    if (slots_.right) slots_.right->Reset();
}

std::uint32_t Session::decode() {
    if (info_loaded_) {
        decode_dropped();
        return 0;
    }
    try {
        if (all_layers_) {
            meet_layer();
            if (header_.layer() != stream::kLayer3) {
                return layer12().decode_frame(stream_, header_, slots_.output.get());
            }
            // The Layer III decoder lives across frames of other layers.
            layer_ = stream::kLayer3;
            if (!slots_.decoder) slots_.decoder = new_decoder();
            const std::uint32_t bytes = slots_.decoder->decode_frame_bytes();
            if (slots_.decoder->last_without_data) ++without_data_;
            return bytes;
        }
        if (header_.layer() != layer_) {
            layer_ = header_.layer();
            slots_.decoder.reset();
            if (layer_ == stream::kLayer3) slots_.decoder = new_decoder();
        }
        if (layer_ != stream::kLayer3 || !slots_.decoder) return 0;
        return slots_.decoder->decode_frame_bytes();
    } catch (const std::bad_alloc&) {
        // Skipped, as a frame the decoder has no main data for is.
        return 0;
    }
}

void Session::decode_dropped() {
    COutputBuffer* const output = slots_.output.get();
    if (all_layers_) meet_layer();
    if (all_layers_ && header_.layer() != stream::kLayer3) {
        // The filters' history is all a Layer I or II frame leaves behind.
        try {
            layer12().decode_frame(stream_, header_, nullptr);
        } catch (const std::bad_alloc&) {
        }
        return;
    }
    if (header_.layer() != layer_) start();
    if (!slots_.decoder) return;
    slots_.decoder->output = nullptr;
    try {
        slots_.decoder->decode_frame();
    } catch (const std::bad_alloc&) {
    }
    slots_.decoder->output = output;
}

std::uint64_t Session::loaded_samples() const {
    if (info_loaded_ || (!all_layers_ && header_.layer() != stream::kLayer3)) return 0;
    return header_.samples_per_frame();
}

bool Session::next() {
    Ccrc16* crc = nullptr;
    const std::uint64_t before = header_.synced ? loaded_samples() : 0;
    if (!header_.read_header(&stream_, &crc)) return false;
    samples_before_ += before;
    if (header_.layer() == stream::kLayer3) ++layer3_seen_;
    info_loaded_ = pass_over_info_ && header_.layer() == stream::kLayer3 && layer3_seen_ > 1 &&
                   stream::loaded_frame_is_info(stream_, header_);
    if (index_) index_->add(stream_, header_);
    return true;
}

std::uint64_t Session::passed(FrameCount count) const {
    switch (count) {
        case FrameCount::all: return static_cast<std::uint64_t>(stream_.frame_index.load());
        case FrameCount::layer3: return layer3_seen_ - (header_.layer() == stream::kLayer3 ? 1 : 0);
        case FrameCount::samples: return samples_before_;
    }
    return 0;
}

std::uint64_t Session::span(FrameCount count) const {
    return count == FrameCount::samples ? loaded_samples() : 1;
}

bool Session::load_first_frame() {
    if (!stream_.rewind()) return false;
    // The first header is searched for again, exactly as at the start...
    std::uint32_t first = 0;
    if (!stream_.find_sync(first, 0)) return false;
    // ... and read from where it begins by the header that has been synced
    // to it all along. Re-syncing the header would rewrite what it keeps of
    // the first frame while a host may be reading that (GetDuration,
    // SeekToSecond), and would leave it unsynced for a moment.
    platform::File& file = *stream_.file_handle;
    const std::int64_t start = file.tell() - 4;
    if (start < 0 || file.seek(start, platform::SeekOrigin::Begin) != start) return false;
    stream_.frame_index = -1;
    Ccrc16* crc = nullptr;
    if (!header_.read_header(&stream_, &crc)) return false;
    layer3_seen_ = header_.layer() == stream::kLayer3 ? 1 : 0;
    samples_before_ = 0;
    info_loaded_ = false;
    if (index_) index_->add(stream_, header_);
    return true;
}

bool Session::load_indexed(std::size_t k) {
    if (index_->frames() == 0) return load_first_frame();
    // The frame's header is where the walk found it: the search finds it at
    // once (the first one too, without the first-header search's look ahead).
    platform::File& file = *stream_.file_handle;
    const std::int64_t at = index_->offset(k);
    if (file.seek(at, platform::SeekOrigin::Begin) != at) return false;
    stream_.frame_index = static_cast<std::int32_t>(k) - 1;
    Ccrc16* crc = nullptr;
    if (!header_.read_header(&stream_, &crc)) return false;
    samples_before_ = index_->samples_before(k);
    layer3_seen_ = index_->layer3_before(k) + (header_.layer() == stream::kLayer3 ? 1 : 0);
    info_loaded_ = index_->info(k);
    return true;
}

bool Session::indexed_target(std::uint64_t target, FrameCount count, std::size_t& frame) {
    auto find = [&] {
        switch (count) {
            case FrameCount::all: return static_cast<std::size_t>(std::min<std::uint64_t>(target, index_->frames()));
            case FrameCount::layer3: return index_->frame_after_layer3(target);
            case FrameCount::samples: return index_->frame_of_sample(target);
        }
        return index_->frames();
    };
    frame = find();
    if (frame < index_->frames()) return true;
    // Beyond the frames read so far: on from the last one, each frame read
    // joining the index.
    if (index_->full()) return false;
    if (!load_indexed(index_->frames() == 0 ? 0 : index_->frames() - 1)) return false;
    while ((frame = find()) >= index_->frames()) {
        if (index_->full() || !next()) return false;
    }
    return true;
}

bool Session::indexed_seek(std::uint64_t target, FrameCount count, SeekResult& result) {
    if (!index_) {
        own_index_ = std::make_unique<SeekIndex>(all_layers_, pass_over_info_);
        index_ = own_index_.get();
    }
    std::size_t t = 0;
    if (!indexed_target(target, count, t)) {
        if (index_->full()) return false;
        result = SeekResult::past_end;
        return true;
    }
    const SeekIndex& index = *index_;
    // Decoded in full in front of the target, from a frame whose main data
    // a decoding from the start finds: from there on both read the same
    // bits, the first granule leaves the IMDCT overlap as that decoding has
    // it and the next one the polyphase memory (its 18 slots fill all 16).
    // A frame more than that costs little and keeps whatever else a granule
    // leaves behind in step.
    const std::size_t settle_frames = header_.version() == MPEG1 ? 2 : 3;
    constexpr std::size_t kSettleReach = 32;
    std::size_t settle = t > settle_frames ? t - settle_frames : 0;
    while (settle > 0 && !(index.layer(settle) == stream::kLayer3 && index.found(settle))) {
        if (t - settle >= kSettleReach) return false;
        --settle;
    }
    // In front of it, frames that only add their main data, until the
    // reservoir holds as much as its ring keeps: a damaged granule may read
    // past the main data appended, into what the ring still holds from
    // before, and that must be what a decoding from the start has there.
    std::size_t fill = settle;
    std::uint64_t bytes = 0;
    while (fill > 0 && bytes < CBitReserve::kSize) bytes += index.main_bytes(--fill);
    // Frames of other layers in between keep or end the Layer III decoder
    // in ways the index does not follow: the walk from the start serves them.
    for (std::size_t k = fill; k <= t; ++k)
        if (index.layer(k) != stream::kLayer3) return false;
    result = SeekResult::past_end;
    if (!load_indexed(fill)) return true;
    if (slots_.left) slots_.left->Reset();
    if (slots_.right) slots_.right->Reset();
    start();
    std::size_t k = fill;
    for (; k < settle; ++k) {
        if (slots_.decoder) slots_.decoder->pass_frame();
        if (!next()) return true;
    }
    // The read position of a decoding from the start, which finds this
    // frame's main data: main_data_begin bytes before its own.
    if (settle > fill && slots_.decoder) slots_.decoder->hold_bits(8 * static_cast<std::int32_t>(index.main_begin(settle)));
    for (; k < t; ++k) {
        decode_dropped();
        if (!next()) return true;
    }
    result = SeekResult::done;
    return true;
}

Session::PrimingStart Session::priming_frame(std::uint64_t target, FrameCount count) {
    // The frames in front of the target, walked once: how the decoding from
    // the start meets each one's main data. A damaged stream may read past
    // where later frames' main data begins; then which of those frames
    // decode depends on frames far in front, and the priming must begin
    // where a decoding from empty state reads from the same place as the
    // one from the start.
    struct Walked {
        MainDataUse use;
        bool found = true;  // the decoding from the start finds its main data
        PrimingStart at;    // how to come back to it
    };
    // Frames further back than this are not looked at: a seek beyond such a
    // stretch decodes from the start.
    constexpr std::size_t kHistory = 4096;
    std::vector<Walked> walked;
    ReservoirModel from_start;
    std::uint64_t appended = 0;
    const bool granules2 = header_.version() == MPEG1;
    std::int64_t search_from = -1;  // the first frame: loaded as a stream's first
    while (passed(count) + span(count) <= target) {
        Walked w;
        w.at = {search_from, stream_.frame_index.load(), samples_before_, layer3_seen_, info_loaded_};
        if (header_.layer() == stream::kLayer3) {
            w.use = main_data_use(stream_, header_, granules2);
            w.use.appended_before = appended;
            appended += w.use.bytes;
            w.found = from_start.take(w.use);
        } else if (!all_layers_) {
            // Decoding Layer III only, a frame of another layer ends the
            // decoder: the next one starts with an empty reservoir.
            from_start.read_bits = 8 * appended;
        }
        w.use.appended_before = appended - w.use.bytes;
        if (walked.size() == 2 * kHistory) walked.erase(walked.begin(), walked.begin() + kHistory);
        walked.push_back(w);
        search_from = stream_.file_handle->tell();
        if (!next()) break;
    }
    const std::size_t frames = walked.size();
    // Frames decoded in full, after both decodings read alike, before the
    // target: the hybrid synthesis's overlap and the filters' memory.
    constexpr std::size_t kSettle = 3;
    for (std::size_t back = kPrimingFrames; back < frames; back += kPrimingFrames) {
        const std::size_t first = frames - back;
        // A damaged frame may read past the main data appended so far, into
        // what the reservoir's ring still holds from before: the ring must
        // have been filled once by the time the frames that reach the
        // target are decoded.
        if (walked[frames - kSettle].use.appended_before - walked[first].use.appended_before < CBitReserve::kSize)
            continue;
        ReservoirModel primed{8 * walked[first].use.appended_before};
        for (std::size_t k = first; k + kSettle < frames; ++k) {
            const Walked& w = walked[k];
            if (!w.use.layer3) {
                if (!all_layers_) primed.read_bits = 8 * (w.use.appended_before);
                continue;
            }
            // Once both find a frame's main data they read from one place on.
            if (primed.take(w.use) && w.found) return walked[first].at;
        }
    }
    return {};
}

SeekResult Session::seek(std::uint64_t target, FrameCount count) {
    if (!stream_.rewindable()) return SeekResult::impossible;
    SeekResult indexed = SeekResult::done;
    if (indexed_seek(target, count, indexed)) return indexed;
    // The first frame is where the index says (no search for it again).
    if (!load_indexed(0)) return SeekResult::past_end;
    const PrimingStart prime = priming_frame(target, count);
    if (prime.search_from < 0) {
        if (!load_indexed(0)) return SeekResult::past_end;
    } else {
        // The frames in front are passed over: the search for the priming
        // frame's header begins where it began in the walk, so it finds it.
        platform::File& file = *stream_.file_handle;
        if (file.seek(prime.search_from, platform::SeekOrigin::Begin) != prime.search_from)
            return SeekResult::past_end;
        stream_.frame_index = prime.frame_index - 1;
        Ccrc16* crc = nullptr;
        if (!header_.read_header(&stream_, &crc)) return SeekResult::past_end;
        samples_before_ = prime.samples_before;
        layer3_seen_ = prime.layer3_seen;
        info_loaded_ = prime.info;
    }
    // A fresh decoder and filters, as for a stream that begins here; what
    // they decode before the target goes nowhere.
    if (slots_.left) slots_.left->Reset();
    if (slots_.right) slots_.right->Reset();
    start();
    while (passed(count) + span(count) <= target) {
        decode_dropped();
        if (!next()) return SeekResult::past_end;
    }
    return SeekResult::done;
}

void Session::forget_past() {
    if (slots_.left) slots_.left->Reset();
    if (slots_.right) slots_.right->Reset();
    if (slots_.decoder) slots_.decoder->reset_stream();
}

PcmReader::PcmReader(CIbitstream& stream, CHeader& header, std::int32_t channel_choice, float scale,
                     bool float_samples)
    : PcmReader(stream, header, channel_choice, scale,
                float_samples ? output::SampleEncoding::f32 : output::SampleEncoding::s16) {}

PcmReader::PcmReader(CIbitstream& stream, CHeader& header, std::int32_t channel_choice, float scale,
                     output::SampleEncoding encoding, bool mono_to_both)
    : stream_(stream),
      header_(header),
      session_(stream, header, {left_, right_, output_, decoder_}, channel_choice, scale),
      sample_bytes_(output::sample_bytes(encoding)),
      copies_(mono_to_both && session_.channels() == 1 ? 2 : 1) {
    session_.set_float_samples(encoding != output::SampleEncoding::s16);
    session_.build_filters();
    output::WaveFileFormat wave = output::wave_file_format(session_.channels(), header);
    // Frames of every layer: room for the longest (1152 samples).
    if (session_.all_layers()) wave.buffer_bytes = output::frame_pcm_bytes(session_.channels(), MPEG1, stream::kLayer3);
    wave = output::with_encoding(wave, encoding);
    if (copies_ == 2) wave = output::mono_to_both(wave);
    // Like its stream, the reader's output holds whatever it meets: nothing
    // read through a Decoder is ever shown to the user.
    output_ = std::make_unique<CWaveFileBuffer>(wave, nullptr, true, platform::Tell::caller);
    session_.start();
    sample_rate_ = wave.sample_rate;
    samples_per_frame_ = header.samples_per_frame();
}

const std::uint8_t* PcmReader::pcm() const { return static_cast<CWaveFileBuffer*>(output_.get())->PcmData(); }

bool PcmReader::decode_next() {
    if (ended_) return false;
    if (!frame_loaded_ && !next_frame()) {
        ended_ = !waiting_;
        return false;
    }
    frame_loaded_ = false;
    // The session counts 16-bit bytes; a wider sample takes more.
    cursor_.take_frame(pcm(), session_.decode() / output::kS16Bytes * sample_bytes_ * copies_);
    return true;
}

bool PcmReader::holds_more_than(std::uint64_t frames) {
    if (session_.layer3_frames() > frames) return true;
    if (ended_ || frame_loaded_) return false;
    // The loaded frame is decoded: the next one is read now and decoded next.
    frame_loaded_ = next_frame();
    ended_ = !frame_loaded_ && !waiting_;
    return session_.layer3_frames() > frames;
}

bool PcmReader::next_frame() {
    waiting_ = false;
    if (feed_ == nullptr) return session_.next();
    platform::File& file = *stream_.file_handle;
    // Every search reads a header's four bytes first. A search not made
    // counts as one that ran dry, for whoever made the reader read.
    const std::int64_t need = std::max(retry_at_, file.tell() + 4);
    if (!feed_->ended() && feed_->pushed() < need) {
        retry_at_ = need;
        if (file.wanted() < 0) file.set_wanted(need);
        waiting_ = true;
        return false;
    }
    const CIbitstream::Place place = stream_.place();
    const CHeader header = header_;
    const Session::Counts counts = session_.counts();
    const std::int64_t earlier = file.wanted();
    file.set_wanted(-1);
    file.pin(place.position);
    const bool loaded = session_.next();
    file.pin(-1);
    const std::int64_t wanted = file.wanted();
    if (wanted < 0) {
        file.set_wanted(earlier);
        return loaded;
    }
    // The search met the end of what has been fed, not of the stream: as
    // if it had not been made.
    stream_.return_to(place);
    header_ = header;
    session_.restore(counts);
    retry_at_ = stream::retry_point(file, place.position, feed_->pushed());
    waiting_ = true;
    return false;
}

std::size_t PcmReader::read(std::uint8_t* out, std::size_t n) {
    const std::size_t copied = cursor_.fill(out, n, [&] { return decode_next(); });
    delivered_ += copied;
    return copied;
}

std::uint64_t PcmReader::position() const { return base_sample_ + delivered_ / frame_bytes(); }

void PcmReader::seek(std::uint64_t sample, std::uint64_t end) {
    cursor_ = {};
    delivered_ = 0;
    if (session_.seek(sample, FrameCount::samples) != SeekResult::done) {
        ended_ = true;
        frame_loaded_ = false;
        base_sample_ = end;
        return;
    }
    ended_ = false;
    frame_loaded_ = true;
    base_sample_ = session_.samples_before();
    read(nullptr, (sample - base_sample_) * frame_bytes());
}

}  // namespace quaver::engine
