// SPDX-License-Identifier: MIT
#include "engine/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "engine/session.h"
#include "output/wave_file_buffer.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

namespace quaver::engine {

FrameIndex FrameIndex::walk(const SourceOpener& open) {
    FrameIndex index;
    platform::File file = open();
    if (!file.is_open() || !file.seekable()) return index;
    CIbitstream stream(std::move(file), "", false);
    // The frames of every layer, as the decoding of the whole stream sees them.
    stream.all_kinds = true;
    CHeader header;
    Ccrc16* crc = nullptr;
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
            f.main_bytes = static_cast<std::uint32_t>(std::max<std::int32_t>(header.main_data_size, 0));
            f.main_begin = static_cast<std::uint16_t>(stream.read_bits(header.version() == MPEG1 ? 9 : 8));
        }
        index.frames_.push_back(f);
        from = behind;
    }
    index.read_failed_ = stream.fault() == stream::StreamFault::read_failed;
    return index;
}

std::int64_t FrameIndex::priming_start(std::size_t start) const {
    if (start <= kSettle || start >= frames_.size()) return 0;
    // The earliest frame whose main data a decoding from empty state needs
    // so that the kSettle frames in front of start, and start, find all of
    // theirs.
    std::size_t earliest = start;
    for (std::size_t f = start - kSettle; f <= start; ++f) {
        std::uint32_t held = 0;
        std::size_t k = f;
        while (held < frames_[f].main_begin) {
            if (k == 0) return 0;
            held += frames_[--k].main_bytes;
        }
        earliest = std::min(earliest, k);
    }
    if (earliest < kMargin + kCleanRun) return 0;
    const std::size_t first = earliest - kMargin;
    for (std::size_t k = first - kCleanRun; k <= start; ++k) {
        const IndexedFrame& f = frames_[k];
        if (f.layer != stream::kLayer3 || f.after_gap) return -1;
    }
    return static_cast<std::int64_t>(first);
}

std::vector<std::size_t> FrameIndex::plan(std::size_t pieces) const {
    const std::size_t n = frames_.size();
    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 1; i < pieces; ++i) {
        std::size_t t = std::max(i * n / pieces, bounds.back() + 1);
        while (t < n && priming_start(t) < 0) ++t;
        if (t >= n) break;
        bounds.push_back(t);
    }
    if (n > 0) bounds.push_back(n);
    return bounds;
}

bool decode_piece(const SourceOpener& open, const FrameIndex& index, std::size_t first, std::size_t end,
                  const PieceOptions& options, std::vector<std::uint8_t>& pcm) {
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
    session.build_filters();
    output::WaveFileFormat wave = output::wave_file_format(session.channels(), header);
    // Frames of every layer: room for the longest (1152 samples).
    wave.buffer_bytes = output::frame_pcm_bytes(session.channels(), MPEG1, stream::kLayer3);
    auto* memory = new CWaveFileBuffer(wave, nullptr, true, platform::Tell::caller);
    output.reset(memory);
    std::int64_t prime = index.priming_start(first);
    if (prime < 0) prime = 0;
    auto k = static_cast<std::size_t>(prime);
    if (k > 0) {
        // The search for frame k's header begins where it began in the walk,
        // so it finds the same header.
        if (stream.file_handle->seek(index[k].search_from, platform::SeekOrigin::Begin) != index[k].search_from)
            return false;
        stream.frame_index = static_cast<std::int32_t>(k) - 1;
        stream.highest_frame = static_cast<std::int32_t>(k) - 1;
        if (!session.next()) return read_ok();
    }
    session.start();
    // A frame gives at most 1152 samples of two channels.
    pcm.reserve(pcm.size() + (end - first) * 1152 * 4);
    for (;;) {
        const std::uint32_t bytes = session.decode();
        if (k >= first) pcm.insert(pcm.end(), memory->PcmData(), memory->PcmData() + bytes);
        if (++k >= end || !session.next()) break;
    }
    return read_ok();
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

}  // namespace quaver::engine
