// SPDX-License-Identifier: MIT
#include "engine/parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "engine/session.h"
#include "output/wave_file_buffer.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

namespace quaver::engine {

FrameIndex FrameIndex::walk(const SourceOpener& open) { return walk(open, [](const FrameIndex&) { return true; }); }

FrameIndex FrameIndex::walk(const SourceOpener& open, const std::function<bool(const FrameIndex&)>& found) {
    FrameIndex index;
    platform::File file = open();
    if (!file.is_open() || !file.seekable()) return index;
    CIbitstream stream(std::move(file), "", false);
    // The frames of every layer, as the decoding of the whole stream sees them.
    stream.all_kinds = true;
    CHeader header;
    Ccrc16* crc = nullptr;
    // The reservoir of that decoding, followed without decoding: made at the
    // first Layer III frame and kept across frames of other layers, as the
    // session does.
    std::unique_ptr<CLayer3Decoder> reservoir;
    std::int64_t from = stream.file_handle->tell();
    while (header.read_header(&stream, &crc)) {
        const std::int64_t behind = stream.file_handle->tell();
        IndexedFrame f;
        f.search_from = from;
        // The first frame's search may pass tags and junk; that is where any
        // decoding starts anyway.
        f.after_gap = !index.frames_.empty() && behind - header.frame_size - 4 != from;
        f.layer = static_cast<std::uint8_t>(header.layer());
        if (header.layer() == stream::kLayer3) {
            if (!reservoir) reservoir = std::make_unique<CLayer3Decoder>(&stream, &header, nullptr, nullptr, nullptr, 0);
            f.main_bytes = static_cast<std::uint32_t>(std::max<std::int32_t>(header.main_data_size, 0));
            f.held_bits = reservoir->held_bits();
            f.decoded = reservoir->pass_frame();
            f.main_begin = reservoir->side ? static_cast<std::uint16_t>(reservoir->side->main_data_begin) : 0;
        }
        index.frames_.push_back(f);
        from = behind;
        if (!found(index)) break;
    }
    index.read_failed_ = stream.fault() == stream::StreamFault::read_failed;
    index.audio_end_ = stream.audio_end();
    return index;
}

bool FrameIndex::priming(std::size_t start, Priming& how) const {
    how = Priming{};
    if (start <= kSettle || start >= frames_.size()) return true;
    // Frames decoded in full in front of the piece: kSettle at least, and
    // enough that kSettleDecoded of them are decoded from the start too
    // (frames whose main data a damaged one in front has read over are not).
    std::size_t settle = start;
    std::size_t decoded = 0;
    while (settle > 0 && (start - settle < kSettle || decoded < kSettleDecoded)) {
        if (start - settle >= kSettleReach) return false;
        if (frames_[--settle].decoded) ++decoded;
    }
    // The reservoir filled with at least as much main data as it keeps, so
    // that even granules that read beyond their own data find the bytes a
    // decoding from the start finds there.
    std::size_t fill = settle;
    std::uint32_t bytes = 0;
    while (fill > 0 && bytes < CBitReserve::kSize) bytes += frames_[--fill].main_bytes;
    if (fill == 0) return true;
    for (std::size_t k = fill; k <= start; ++k) {
        const IndexedFrame& f = frames_[k];
        if (f.layer != stream::kLayer3 || (k > fill && f.after_gap)) return false;
    }
    how.fill = fill;
    how.settle = settle;
    how.held_bits = frames_[settle].held_bits;
    how.fill_from = frames_[fill].search_from;
    return true;
}

std::vector<std::size_t> FrameIndex::plan(std::size_t pieces) const {
    const std::size_t n = frames_.size();
    std::vector<std::size_t> bounds{0};
    Priming how;
    for (std::size_t i = 1; i < pieces; ++i) {
        std::size_t t = std::max(i * n / pieces, bounds.back() + 1);
        while (t < n && !priming(t, how)) ++t;
        if (t >= n) break;
        bounds.push_back(t);
    }
    if (n > 0) bounds.push_back(n);
    return bounds;
}

namespace {

// Frames [first, end) decoded primed as `how` says, their PCM appended to
// `pcm` and, when wanted, the bytes of each frame to `frame_bytes`.
bool decode_range(const SourceOpener& open, const Priming& how, std::size_t first, std::size_t end,
                  const PieceOptions& options, std::vector<std::uint8_t>& pcm,
                  std::vector<std::uint32_t>* frame_bytes) {
    if (first >= end) return true;
    platform::File file = open();
    if (!file.is_open()) return false;
    CIbitstream stream(std::move(file), "", false);
    stream.all_kinds = true;
    CHeader header;
    Ccrc16* crc = nullptr;
    auto read_ok = [&] { return stream.fault() != stream::StreamFault::read_failed; };
    // The first header sets what every later one must repeat, as it does
    // for a decoding from the start.
    if (!header.read_header(&stream, &crc)) return read_ok();
    std::unique_ptr<CSynthesisFilter> left, right;
    std::unique_ptr<COutputBuffer> output;
    std::unique_ptr<CLayer3Decoder> decoder;
    Session session(stream, header, {left, right, output, decoder}, options.channel_choice, options.scale);
    session.set_pass_over_info_frames(options.gapless);
    session.build_filters();
    output::WaveFileFormat wave = output::wave_file_format(session.channels(), header);
    // Frames of every layer: room for the longest (1152 samples).
    wave.buffer_bytes = output::frame_pcm_bytes(session.channels(), MPEG1, stream::kLayer3);
    auto* memory = new CWaveFileBuffer(wave, nullptr, true, platform::Tell::caller);
    output.reset(memory);
    std::size_t k = how.fill;
    if (k > 0) {
        // The search for frame k's header begins where it began in the walk,
        // so it finds the same header.
        if (stream.file_handle->seek(how.fill_from, platform::SeekOrigin::Begin) != how.fill_from) return false;
        stream.frame_index = static_cast<std::int32_t>(k) - 1;
        stream.highest_frame = static_cast<std::int32_t>(k) - 1;
        if (!session.next()) return read_ok();
    }
    session.start();
    if (how.fill > 0) {
        // Plain Layer III frames up to the first one decoded (priming() sees
        // to that, so start() has made the decoder): their main data only,
        // then the reservoir as a decoding from the start holds it there.
        for (; k < how.settle; ++k) {
            decoder->pass_frame();
            if (!session.next()) return read_ok();
        }
        decoder->hold_bits(how.held_bits);
    }
    // A frame gives at most 1152 samples of two channels.
    pcm.reserve(pcm.size() + (end - first) * 1152 * 4);
    for (;;) {
        const std::uint32_t bytes = session.decode();
        if (k >= first) {
            pcm.insert(pcm.end(), memory->PcmData(), memory->PcmData() + bytes);
            if (frame_bytes != nullptr) frame_bytes->push_back(bytes);
        }
        if (++k >= end || !session.next()) break;
    }
    return read_ok();
}

}  // namespace

bool decode_piece(const SourceOpener& open, const FrameIndex& index, std::size_t first, std::size_t end,
                  const PieceOptions& options, std::vector<std::uint8_t>& pcm) {
    Priming how;
    // A start no priming reproduces is decoded from the start of the stream.
    if (!index.priming(first, how)) how = Priming{};
    return decode_range(open, how, first, end, options, pcm, nullptr);
}

ParallelResult decode_parallel(const SourceOpener& open, const FrameIndex& index, unsigned threads,
                               std::size_t pieces, const PieceOptions& options,
                               const std::function<bool(const std::uint8_t*, std::size_t)>& sink,
                               const std::atomic<bool>* stop) {
    ParallelResult result;
    const std::vector<std::size_t> bounds = index.plan(std::max<std::size_t>(pieces, 1));
    const std::size_t count = bounds.size() < 2 ? 0 : bounds.size() - 1;
    if (threads == 0) threads = 1;
    struct Piece {
        std::vector<std::uint8_t> pcm;
        bool ready = false;
        bool ok = true;
    };
    std::vector<Piece> done(count);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;     // the next piece a worker takes
    std::size_t handed = 0;   // pieces given to the sink
    bool quit = false;
    const std::size_t ahead = threads + 1;

    auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return quit || next >= count || next < handed + ahead; });
                if (quit || next >= count) return;
                i = next++;
            }
            std::vector<std::uint8_t> pcm;
            bool ok;
            try {
                ok = decode_piece(open, index, bounds[i], bounds[i + 1], options, pcm);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            {
                const std::lock_guard<std::mutex> hold(lock);
                done[i].pcm = std::move(pcm);
                done[i].ok = ok;
                done[i].ready = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    const unsigned started = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    pool.reserve(started);
    for (unsigned t = 0; t < started; ++t) pool.emplace_back(work);

    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> pcm;
        bool ok;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return done[i].ready; });
            pcm = std::move(done[i].pcm);
            ok = done[i].ok;
        }
        const bool go_on = sink(pcm.data(), pcm.size());
        result.bytes += pcm.size();
        {
            const std::lock_guard<std::mutex> hold(lock);
            ++handed;
        }
        changed.notify_all();
        if (!ok) {
            result.read_failed = true;
            break;
        }
        if (!go_on || (stop != nullptr && stop->load())) {
            result.stopped = i + 1 < count;
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    changed.notify_all();
    for (std::thread& t : pool) t.join();
    return result;
}

ParallelResult decode_parallel_placed(const SourceOpener& open, unsigned threads, std::size_t frames_per_piece,
                                      const PieceOptions& options, PieceWriter& writer,
                                      const std::function<bool(std::uint64_t)>& go_on) {
    ParallelResult result;
    if (threads == 0) threads = 1;
    if (frames_per_piece == 0) frames_per_piece = 1;
    struct Piece {
        std::size_t first = 0;
        std::size_t end = 0;
        Priming how;                  // where its decoding begins
        std::vector<std::uint8_t> pcm;
        std::vector<std::uint32_t> frame_bytes;
        output::WavePlace place;
        bool decoded = false;
        bool ok = true;   // read in full
        bool put = true;  // written in full
    };
    // Every piece the walk has cut, in stream order; a deque, so that a
    // piece stays where it is while the walk adds more.
    std::deque<Piece> pieces;
    // Buffers of written pieces, kept for the next ones.
    std::vector<std::vector<std::uint8_t>> spare;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t taken = 0;    // pieces a thread has begun (a prefix)
    std::size_t placed = 0;   // pieces placed (a prefix)
    std::size_t written = 0;  // placed pieces written, in any order
    std::uint64_t placed_bytes = 0;
    unsigned running = 0;     // threads still at work
    bool walk_done = false;
    bool halt = false;        // no piece begins any more
    bool closed = false;      // no piece is placed any more
    bool stop_asked = false, read_failed = false, write_failed = false;
    const std::size_t ahead = 2 * std::size_t{threads} + 1;

    // Placed pieces waiting to be written, in stream order.
    std::vector<Piece*> to_write;

    auto work = [&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] {
                return halt || (taken < pieces.size() && taken < written + ahead) ||
                       (walk_done && taken >= pieces.size());
            });
            if (halt || taken >= pieces.size()) break;
            Piece& piece = pieces[taken++];
            std::vector<std::uint8_t> pcm;
            if (!spare.empty()) {
                pcm = std::move(spare.back());
                spare.pop_back();
            }
            hold.unlock();
            pcm.clear();
            std::vector<std::uint32_t> frames;
            bool ok;
            try {
                frames.reserve(piece.end - piece.first);
                ok = decode_range(open, piece.how, piece.first, piece.end, options, pcm, &frames);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            hold.lock();
            piece.pcm = std::move(pcm);
            piece.frame_bytes = std::move(frames);
            piece.ok = ok;
            piece.decoded = true;
            // The pieces whose place is now known, this one or ones behind
            // it that waited for it, go to the calling thread to be written:
            // the file system takes one write to a file at a time, and a
            // decoding thread waiting for its turn would decode nothing.
            while (!closed && placed < taken && pieces[placed].decoded) {
                Piece& p = pieces[placed++];
                const output::WavePlace at = writer.place(p.frame_bytes.data(), p.frame_bytes.size());
                placed_bytes += p.pcm.size();
                p.place = at;
                to_write.push_back(&p);
                if (!p.ok) read_failed = true;
                // Nothing behind a piece that could not be read, or behind
                // the last one the writer takes, goes in.
                if (!p.ok || at.last) closed = halt = true;
            }
            changed.notify_all();
        }
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> pool;
    pool.reserve(threads);
    {
        const std::lock_guard<std::mutex> hold(lock);
        running = threads;
    }
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);

    auto tick = [&] {
        std::uint64_t bytes;
        {
            const std::lock_guard<std::mutex> hold(lock);
            bytes = placed_bytes;
        }
        if (go_on(bytes)) return true;
        {
            const std::lock_guard<std::mutex> hold(lock);
            stop_asked = halt = true;
        }
        changed.notify_all();
        return false;
    };
    // Writes the placed pieces waiting for it; called with `hold` locked,
    // which it unlocks while it writes.
    std::vector<Piece*> batch;
    auto drain = [&](std::unique_lock<std::mutex>& hold) {
        batch.swap(to_write);
        hold.unlock();
        for (Piece* p : batch) p->put = writer.write(p->place, p->pcm.data());
        hold.lock();
        for (Piece* p : batch) {
            if (!p->put) write_failed = closed = halt = true;
            spare.push_back(std::move(p->pcm));
            p->pcm = {};
            p->frame_bytes = {};
            ++written;
        }
        batch.clear();
        changed.notify_all();
    };
    auto cut = [&](std::size_t first, std::size_t end, const Priming& how) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (halt) return false;
            Piece& p = pieces.emplace_back();
            p.first = first;
            p.end = end;
            p.how = how;
        }
        changed.notify_all();
        return true;
    };

    // The walk cuts a piece off as soon as it has found the frame where the
    // next one may begin.
    // About two pieces per thread for what is left, at most frames_per_piece.
    const std::size_t expected = options.expected_frames;
    auto piece_at = [&](std::size_t from) {
        // A stream longer than expected (a wrong estimate) keeps long pieces.
        if (expected == 0 || from >= expected) return frames_per_piece;
        const std::size_t share = (expected - from) / (2 * std::size_t{threads});
        return std::clamp(share, std::min(kSmallestPiece, frames_per_piece), frames_per_piece);
    };
    std::size_t first = 0, target = piece_at(0), since_tick = 0;
    Priming how, next;
    bool going = true;
    const FrameIndex index = FrameIndex::walk(open, [&](const FrameIndex& found) {
        const std::size_t t = found.frames() - 1;
        if (t >= target && found.priming(t, next)) {
            if (!cut(first, t, how)) return going = false;
            first = t;
            how = next;
            target = t + piece_at(t);
        }
        if (++since_tick % 64 == 0) {
            std::unique_lock<std::mutex> hold(lock);
            if (!to_write.empty()) drain(hold);
        }
        if (since_tick >= 256) {
            since_tick = 0;
            if (!tick()) return going = false;
        }
        return true;
    });
    if (going && first < index.frames()) cut(first, index.frames(), how);
    {
        std::unique_lock<std::mutex> hold(lock);
        walk_done = true;
        changed.notify_all();
        for (;;) {
            changed.wait_for(hold, std::chrono::milliseconds(100), [&] { return running == 0 || !to_write.empty(); });
            if (!to_write.empty()) drain(hold);
            if (running == 0 && to_write.empty()) break;
            if (halt) continue;
            hold.unlock();
            tick();
            hold.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    result.read_failed = read_failed || index.read_failed();
    result.write_failed = write_failed;
    result.stopped = stop_asked;
    result.bytes = placed_bytes;
    result.frames = index.frames();
    result.without_data = index.without_data();
    result.audio_end = index.audio_end();
    return result;
}

}  // namespace quaver::engine
