// SPDX-License-Identifier: MIT
#include "stream/ibitstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "stream/header.h"

namespace {

using quaver::platform::SeekOrigin;
using quaver::stream::kFrameBufferBytes;
using quaver::stream::kSyncPatternMask;

bool is_single_channel(std::uint32_t header) { return (header & 0xC0u) == 0xC0u; }

// Whether the frame a header announces fits the buffer: headers that give no
// length (free format, forbidden bit rate, reserved fields) are not taken.
bool tabled_measurable(std::uint32_t header) {
    const std::int32_t n = quaver::stream::frame_length_of(header).frame_size;
    return n >= 0 && static_cast<std::size_t>(n) <= kFrameBufferBytes;
}

// Bits two headers of one free-format stream share: sync, version, layer,
// bit-rate index (0), sampling frequency.
constexpr std::uint32_t kSameFreeMask = 0xFFFEFC00u;

std::uint32_t header_word(const unsigned char* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
           std::uint32_t{b[3]};
}

constexpr std::size_t kId3HeaderBytes = 10;
// Bytes looked at where a tag claims to end, zeros in front of a frame included.
constexpr std::size_t kTagEndLook = 4096;

}  // namespace

std::uint64_t id3v2_tag_length(const unsigned char* b) {
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF) return 0;
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (b[i] & 0x80) return 0;  // the size is seven bits per byte
        size = size << 7 | b[i];
    }
    const bool has_footer = (b[5] & 0x10) != 0;
    return kId3HeaderBytes + size + (has_footer ? kId3HeaderBytes : 0);
}

namespace {

// An APE tag's header: preamble, version, size (items and footer), item
// count, flags, reserved.
constexpr std::size_t kApeHeaderBytes = 32;

// Total length of an APE tag whose header starts with these 32 bytes, or 0
// when they are no such header.
std::uint64_t ape_tag_length(const unsigned char* b) {
    if (std::memcmp(b, "APETAGEX", 8) != 0) return 0;
    const std::uint32_t size = std::uint32_t{b[12]} | std::uint32_t{b[13]} << 8 | std::uint32_t{b[14]} << 16 |
                               std::uint32_t{b[15]} << 24;
    return kApeHeaderBytes + size;
}

}  // namespace

CIbitstream::CIbitstream() = default;

CIbitstream::CIbitstream(const char* name) : CIbitstream(name, quaver::platform::Tell::user) {}

CIbitstream::CIbitstream(const char* name, quaver::platform::Tell tell) : reports_(tell) {
    if (name == nullptr) name = "";
    const std::size_t length = std::strlen(name);
    if (length >= quaver::platform::kMaxPath) {
        // Cut short, the name could open some other file.
        file_handle = std::make_shared<quaver::platform::File>();
        note_fault(quaver::stream::StreamFault::name_too_long, ENAMETOOLONG);
        return;
    }
    std::memcpy(file_name, name, length + 1);
    file_handle =
        std::make_shared<quaver::platform::File>(quaver::platform::File::open_read(name));
    if (!file_handle->is_open()) {
        note_fault(quaver::stream::StreamFault::open_failed, errno);
        return;
    }
    skip_id3v2_tags();
}

CIbitstream::CIbitstream(quaver::platform::File file, const char* name, bool tell_user)
    : reports_(tell_user ? quaver::platform::Tell::user : quaver::platform::Tell::caller) {
    if (name == nullptr) name = "";
    const std::size_t length = std::min(std::strlen(name), quaver::platform::kMaxPath - 1);
    std::memcpy(file_name, name, length);
    file_name[length] = '\0';
    file_handle = std::make_shared<quaver::platform::File>(std::move(file));
    if (!file_handle->is_open()) {
        note_fault(quaver::stream::StreamFault::open_failed, EBADF);
        return;
    }
    skip_id3v2_tags();
}

void CIbitstream::note_fault(quaver::stream::StreamFault fault, int os_error) {
    using quaver::stream::StreamFault;
    if (fault_ != StreamFault::none) return;
    fault_ = fault;
    fault_error_ = os_error;
    namespace platform = quaver::platform;
    platform::Report r;
    r.os_error = os_error;
    r.file = std::string(file_name);
    switch (fault) {
        case StreamFault::name_too_long:
            r.id = platform::MSG_NAME_TOO_LONG;
            r.file.reset();
            r.text = "Error opening file: the name is longer than " + std::to_string(platform::kMaxPath - 1) +
                     " characters";
            break;
        case StreamFault::open_failed:
            r.id = platform::MSG_OPEN_FAILED;
            r.text = std::string("Error opening file: ") + file_name;
            break;
        case StreamFault::read_failed:
            r.id = platform::MSG_READ_FAILED;
            r.text = std::string("Error reading file: ") + file_name;
            break;
        case StreamFault::search_limit:
            r.id = platform::MSG_SEARCH_LIMIT;
            r.text = std::string("No MPEG audio header in the first 16 MiB of ") + file_name +
                     "; it has no size that would end the search, so the search stops there";
            break;
        case StreamFault::sample_rate:
            r.id = platform::MSG_SAMPLE_RATE;
            r.text = "Sample frequency not supported";
            r.caption = "MP3 format not supported";
            r.flags = platform::MB_OK | platform::MB_ICONERROR;
            break;
        case StreamFault::none: return;
    }
    reports_.add(std::move(r));
}

bool CIbitstream::source_failed() {
    if (!file_handle || !file_handle->failed()) return false;
    if (!read_error_told_) {
        read_error_told_ = true;
        note_fault(quaver::stream::StreamFault::read_failed, file_handle->read_error());
    }
    return true;
}

bool CIbitstream::forgive_seek_failure() {
    if (!file_handle || !file_handle->forgive_seek_failure()) return false;
    if (fault_ == quaver::stream::StreamFault::read_failed) {
        fault_ = quaver::stream::StreamFault::none;
        fault_error_ = 0;
    }
    read_error_told_ = false;
    return true;
}

bool CIbitstream::rewind() {
    if (!is_readable() || source_failed()) return false;
    if (file_handle->seek(audio_start, SeekOrigin::Begin) != std::int64_t{audio_start}) return false;
    frame_index = -1;
    frame_bytes = word_cursor = bit_offset = 0;
    new_format_ahead = false;
    audio_end_ = -1;
    return true;
}

CIbitstream::Place CIbitstream::place() const {
    Place p;
    p.position = file_handle ? file_handle->tell() : -1;
    p.frame_bytes = frame_bytes;
    p.word_cursor = word_cursor;
    p.bit_offset = bit_offset;
    p.sync_pattern = sync_pattern;
    p.free_frame_bytes = free_frame_bytes;
    p.single_channel_sync = single_channel_sync;
    p.new_format_ahead = new_format_ahead;
    p.in_sync = in_sync_;
    p.frame_index = frame_index.load();
    p.highest_frame = highest_frame.load();
    p.body_start = body_start_;
    p.frame_end = frame_end_;
    p.valid_end = valid_end_;
    p.stretch_from = stretch_from_;
    p.audio_end = audio_end_;
    p.chain_target = chain_target_;
    return p;
}

bool CIbitstream::return_to(const Place& p) {
    frame_bytes = p.frame_bytes;
    word_cursor = p.word_cursor;
    bit_offset = p.bit_offset;
    sync_pattern = p.sync_pattern;
    free_frame_bytes = p.free_frame_bytes;
    single_channel_sync = p.single_channel_sync;
    new_format_ahead = p.new_format_ahead;
    in_sync_ = p.in_sync;
    frame_index = p.frame_index;
    highest_frame = p.highest_frame;
    body_start_ = p.body_start;
    frame_end_ = p.frame_end;
    valid_end_ = p.valid_end;
    stretch_from_ = p.stretch_from;
    audio_end_ = p.audio_end;
    chain_target_ = p.chain_target;
    return is_readable() && p.position >= 0 && file_handle->seek(p.position, SeekOrigin::Begin) == p.position;
}

CIbitstream::CIbitstream(const CIbitstream& other) { *this = other; }

CIbitstream& CIbitstream::operator=(const CIbitstream& other) {
    if (this == &other) return *this;
    file_handle = other.file_handle;
    frame_buffer = other.frame_buffer;
    frame_bytes = other.frame_bytes;
    word_cursor = other.word_cursor;
    bit_offset = other.bit_offset;
    sync_pattern = other.sync_pattern;
    single_channel_sync = other.single_channel_sync;
    frame_index = other.frame_index.load();
    highest_frame = other.highest_frame.load();
    shares_handle = true;
    all_kinds = other.all_kinds;
    free_frame_bytes = other.free_frame_bytes;
    std::memcpy(file_name, other.file_name, sizeof file_name);
    audio_start = other.audio_start;
    reports_ = other.reports_;
    body_start_ = other.body_start_;
    frame_end_ = other.frame_end_;
    in_sync_ = other.in_sync_;
    valid_end_ = other.valid_end_;
    stretch_from_ = other.stretch_from_;
    audio_end_ = other.audio_end_;
    return *this;
}

CIbitstream::~CIbitstream() {
    // The owner closes the file even while copies still hold the handle; a copy
    // never does.
    if (file_handle && !shares_handle) file_handle->close();
}

std::unique_ptr<CIbitstream> CIbitstream::open_all_kinds(const char* name) {
    auto stream = std::make_unique<CIbitstream>(name);
    stream->all_kinds = true;
    return stream;
}

bool CIbitstream::measurable(std::uint32_t header) const {
    if (all_kinds && ((header >> 12) & 15) == 0 && free_frame_bytes > 0) return true;
    return tabled_measurable(header);
}

bool CIbitstream::first_header_candidate(std::uint32_t header) const {
    if (!all_kinds) return ((header >> 17) & 3) == 1 && (header & 0xFFF00000u) == 0xFFF00000u && tabled_measurable(header);
    if ((header & 0xFFE00000u) != 0xFFE00000u) return false;
    if (((header >> 19) & 3) == 1 || ((header >> 17) & 3) == 0 || ((header >> 10) & 3) == 3) return false;
    // MPEG-2.5 is a Layer III extension only.
    if (quaver::stream::is_mpeg25(header) && ((header >> 17) & 3) != 1) return false;
    const std::uint32_t index = (header >> 12) & 15;
    if (index == 15) return false;
    return index == 0 || tabled_measurable(header);
}

std::uint32_t CIbitstream::measure_free_frame(std::uint32_t header) {
    const std::int64_t behind = file_handle->tell();
    if (behind < 0) return 0;
    const std::int64_t start = behind - 4;
    const bool layer1 = ((header >> 17) & 3) == 3;
    const std::uint32_t slot = layer1 ? 4 : 1;
    auto padding_of = [&](std::uint32_t h) { return ((h >> 9) & 1) * slot; };
    // The frame must hold at least its side information; the next header is
    // looked for from there on.
    constexpr std::uint32_t kShortest = 21;
    std::vector<unsigned char> b(quaver::stream::kLongestFreeFrame * 2 + 8);
    std::int64_t got = -1;
    if (file_handle->seek(start, SeekOrigin::Begin) == start) got = file_handle->read(b.data(), b.size());
    const bool restored = file_handle->seek(behind, SeekOrigin::Begin) == behind;
    if (got < 0 || !restored) return 0;
    const auto n = static_cast<std::size_t>(got);
    auto matches = [&](std::size_t at) {
        return at + 4 <= n && (header_word(&b[at]) & kSameFreeMask) == (header & kSameFreeMask);
    };
    const std::uint32_t pad = padding_of(header);
    for (std::size_t d = kShortest; d <= quaver::stream::kLongestFreeFrame && d + 4 <= n; ++d) {
        if (!matches(d)) continue;
        if (d < pad + kShortest) continue;
        const std::uint32_t unpadded = static_cast<std::uint32_t>(d) - pad;
        // The frame after it must end where this length says, at the next
        // header or at the end of the file.
        const std::size_t next_end = d + unpadded + padding_of(header_word(&b[d]));
        if (next_end == n && n < b.size()) return unpadded;
        if (matches(next_end)) return unpadded;
        if (next_end + 3 <= n && std::memcmp(&b[next_end], "TAG", 3) == 0) return unpadded;
    }
    return 0;
}

bool CIbitstream::audio_follows_tag(std::int64_t end) {
    const std::int64_t size = file_handle->size();
    // Nothing behind the tag: there is no audio to search for either.
    if (size >= 0 && end >= size) return end == size;
    if (!file_handle->seekable() && end - file_handle->tell() > static_cast<std::int64_t>(quaver::stream::kUnsizedSearchLimit))
        return false;  // too far ahead to look and come back
    unsigned char b[kTagEndLook];
    std::int64_t got = -1;
    if (file_handle->seek(end, SeekOrigin::Begin) == end) got = file_handle->read(b, sizeof b);
    if (got <= 0) return got == 0;
    const auto n = static_cast<std::size_t>(got);
    // Some taggers leave zeros behind the size they state.
    std::size_t at = 0;
    while (at < n && b[at] == 0) ++at;
    if (at + 4 > n) return false;
    if (std::memcmp(b + at, "ID3", 3) == 0 || std::memcmp(b + at, "TAG", 3) == 0) return true;
    const std::uint32_t h = header_word(b + at);
    // Any layer: the stream's kinds are chosen after it is opened.
    return (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 17) & 3) != 0 && ((h >> 12) & 15) != 15 &&
           ((h >> 10) & 3) != 3;
}

void CIbitstream::skip_id3v2_tags() {
    // A descriptor handed over part-way is read from where it stands.
    const std::int64_t here = file_handle->tell();
    std::uint64_t pos = here > 0 ? static_cast<std::uint64_t>(here) : 0;
    // A source read forward keeps what it reads ahead, to come back to it.
    file_handle->hold(static_cast<std::int64_t>(pos));
    for (;;) {
        unsigned char b[kId3HeaderBytes];
        if (file_handle->seek(static_cast<std::int64_t>(pos), SeekOrigin::Begin) < 0 ||
            file_handle->read(b, sizeof b) != static_cast<std::int64_t>(sizeof b))
            break;
        const std::uint64_t length = id3v2_tag_length(b);
        // A tag is passed over when what it claims to hold ends where a frame
        // (or another tag) begins; a false length (more than the file holds,
        // or ending in the middle of something) is not trusted: the search
        // starts at the tag and finds the audio inside what it claimed. Files
        // and sources read forward alike.
        if (length == 0 || !audio_follows_tag(static_cast<std::int64_t>(pos + length))) break;
        pos += length;
    }
    audio_start = static_cast<std::uint32_t>(std::min<std::uint64_t>(pos, 0xFFFFFFFFu));
    file_handle->seek(audio_start, SeekOrigin::Begin);
    file_handle->hold(-1);
    source_failed();
}

std::int64_t CIbitstream::read_told(void* buffer, std::size_t n) {
    const std::int64_t got = file_handle->read(buffer, n);
    // The stream ends here as at the end of the file; unlike that end, a
    // failing disk or a vanished network share is worth a word, once.
    if (got < 0 && !read_error_told_) {
        read_error_told_ = true;
        note_fault(quaver::stream::StreamFault::read_failed, file_handle->read_error());
    }
    return got;
}

bool CIbitstream::first_header_confirmed(std::uint32_t header) {
    const std::int64_t behind = file_handle->tell();
    const std::int64_t size = file_handle->size();
    if (behind < 0) return false;
    const std::int64_t body = quaver::stream::frame_length_of(header).frame_size;
    // Headers of the kinds a Layer III-only search never takes (Layers I and
    // II, MPEG-2.5, free format) turn up by chance inside Layer III data, and
    // their frames may end where a real header begins: they must begin a run
    // of three frames of their own kind.
    const bool free_format = all_kinds && ((header >> 12) & 15) == 0;
    const bool other_kind = all_kinds && (((header >> 17) & 3) != 1 || quaver::stream::is_mpeg25(header) ||
                                          free_format);
    if (other_kind && chain_target_ >= 0) {
        // Before a Layer III header already found: the frames must lead to it.
        free_frame_bytes = ((header >> 12) & 15) == 0 ? measure_free_frame(header) : 0;
        const bool chained = (((header >> 12) & 15) != 0 || free_frame_bytes != 0) &&
                             chains_to(header, behind - 4, chain_target_);
        if (!chained) free_frame_bytes = 0;
        return chained;
    }
    if (free_format) {
        // Confirmed when its length can be measured (from two more headers).
        const std::uint32_t unpadded = measure_free_frame(header);
        if (unpadded == 0) return false;
        free_frame_bytes = unpadded;
        if (size < 0 && !long_run_ahead(header, behind - 4)) {
            free_frame_bytes = 0;
            return false;
        }
        return true;
    }
    // A source without a size cannot be searched again for a Layer III start
    // behind a short run (PCM audio holds runs of three by chance): there
    // the run must be long or reach the end.
    if (other_kind) return size < 0 ? long_run_ahead(header, behind - 4) : run_of_frames(header, behind - 4, 3);
    const std::int64_t end = behind + body;
    if (size >= 0) {
        if (end == size) return true;
        if (end + 3 > size) return false;
    }
    unsigned char b[8] = {};
    const std::int64_t got = file_handle->seek(end, SeekOrigin::Begin) == end
                                 ? file_handle->read(b, sizeof b)
                                 : -1;
    const bool restored = file_handle->seek(behind, SeekOrigin::Begin) == behind;
    if (!restored) return false;
    // Without a size, the end of the stream shows only as a read that brings nothing.
    if (size < 0 && got == 0) return true;
    if (got < 3) return false;
    // A trailing ID3v1 or APE tag ends the audio just as the end of the file does.
    if (std::memcmp(b, "TAG", 3) == 0 || (got == 8 && std::memcmp(b, "APETAGEX", 8) == 0))
        return true;
    if (got < 4) return false;
    const std::uint32_t next = header_word(b);
    return (next & kSyncPatternMask) == (header & kSyncPatternMask) &&
           is_single_channel(next) == is_single_channel(header);
}

namespace {

// How many of the frames at `starts` (the first is header's), from the first
// on, are of Layers I and II with a tabled bit rate: such a run may switch
// between the two layers and still be one stream.
int leading_other_layers(quaver::platform::File& file, std::uint32_t header, const std::vector<std::int64_t>& starts) {
    // Free format keeps to its own layer: its measured length is one layer's.
    if (((header >> 12) & 15) == 0) return 0;
    const std::int64_t behind = file.tell();
    int count = 0;
    for (const std::int64_t at : starts) {
        unsigned char b[4] = {};
        if (file.seek(at, SeekOrigin::Begin) != at || file.read(b, 4) != 4) break;
        const std::uint32_t h = header_word(b);
        if (((h >> 17) & 3) == 1 && !quaver::stream::is_mpeg25(h)) break;
        if (((h >> 12) & 15) == 0) break;
        ++count;
    }
    file.seek(behind, SeekOrigin::Begin);
    return count;
}

}  // namespace

bool CIbitstream::long_run_ahead(std::uint32_t header, std::int64_t start) {
    std::vector<std::int64_t> starts;
    int same_kind = 0;
    const std::int64_t reach = frame_run(header, start, kLongFrameRun, starts, same_kind);
    // Layer I and II frames may take turns, as in a file: a run of them
    // counts as one until the first Layer III frame.
    same_kind = std::max(same_kind, leading_other_layers(*file_handle, header, starts));
    if (same_kind >= kLongFrameRun) return true;
    // Fewer frames: only when the stream ends with them, or when at least
    // three lead to a Layer III header (a stream that switches layers).
    const std::int64_t next = static_cast<int>(starts.size()) > same_kind ? starts[static_cast<std::size_t>(same_kind)] : reach;
    const std::int64_t behind = file_handle->tell();
    unsigned char b[4] = {};
    const std::int64_t got = file_handle->seek(next, SeekOrigin::Begin) == next ? file_handle->read(b, 4) : -1;
    const bool restored = file_handle->seek(behind, SeekOrigin::Begin) == behind;
    if (!restored || got < 0) return false;
    if (got < 4) return same_kind == static_cast<int>(starts.size());
    const std::uint32_t h = header_word(b);
    constexpr int kLeading = 3;
    return same_kind >= kLeading && (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 17) & 3) == 1 &&
           !quaver::stream::is_mpeg25(h) && ((h >> 12) & 15) != 0 && tabled_measurable(h);
}

bool CIbitstream::run_of_frames(std::uint32_t header, std::int64_t start, int count) {
    const std::int64_t behind = file_handle->tell();
    const std::int64_t size = file_handle->size();
    if (behind < 0) return false;
    // Sync, version, layer and sampling frequency stay the same in the run.
    constexpr std::uint32_t kSameKindMask = 0xFFFE0C00u;
    bool ok = true;
    std::uint32_t h = header;
    std::int64_t at = start;
    for (int k = 1; k < count && ok; ++k) {
        const std::int32_t body = quaver::stream::frame_length_of(h).frame_size;
        if (body < 0) {
            ok = false;
            break;
        }
        at += body + 4;
        if (at == size) break;  // the file ends with the run
        unsigned char b[4] = {};
        std::int64_t got = -1;
        if ((size < 0 || at + 4 <= size) && file_handle->seek(at, SeekOrigin::Begin) == at)
            got = file_handle->read(b, 4);
        // Without a size, the end of the stream shows only as a read that brings nothing.
        if (size < 0 && got == 0) break;
        ok = got == 4;
        if (!ok) break;
        if (std::memcmp(b, "TAG", 3) == 0) break;  // a trailing tag ends it too
        h = header_word(b);
        ok = (h & kSameKindMask) == (header & kSameKindMask) && tabled_measurable(h);
    }
    const bool restored = file_handle->seek(behind, SeekOrigin::Begin) == behind;
    return ok && restored;
}


bool CIbitstream::find_first_header(std::uint32_t& header) {
    if (!all_kinds || !file_handle->has_size()) return search_first_header(header, -1);
    // Every kind taken: the Layer III header the narrow search finds stays
    // the first frame unless frames of other kinds before it lead up to it,
    // frame after frame, so that taking more kinds never moves the start of
    // a stream into noise in front of it.
    const std::int64_t from = file_handle->tell();
    if (from < 0) return false;
    std::int64_t search_from = from;
    int narrow = -1;  // whether the Layer III-only search found a start; -1 not yet run
    std::uint32_t layer3 = 0;
    std::int64_t layer3_behind = 0;
    for (;;) {
        if (file_handle->seek(search_from, SeekOrigin::Begin) != search_from) return false;
        std::uint32_t h = 0;
        if (!search_first_header(h, -1)) return false;
        const bool plain_layer3 = ((h >> 17) & 3) == 1 && !quaver::stream::is_mpeg25(h) && ((h >> 12) & 15) != 0;
        // A plain Layer III header is what the narrow search finds first too.
        if (plain_layer3) {
            header = h;
            return true;
        }
        // A header of another kind. Followed by a long run of frames, each where
        // the one before ends (or by frames up to the end of the file), it
        // starts the stream: chance does not line up that many headers. A short
        // run must hold every Layer III header the narrow search meets in it.
        const std::int64_t behind = file_handle->tell();
        const std::uint32_t measured = free_frame_bytes;
        std::vector<std::int64_t> starts;
        int same_kind = 0;
        // Layer I and II frames may take turns: a run of them counts as one
        // until the first Layer III frame.
        const std::int64_t reach = frame_run(h, behind - 4, kLongFrameRun, starts, same_kind);
        const int run = std::max(same_kind, leading_other_layers(*file_handle, h, starts));
        const bool to_the_end = run == static_cast<int>(starts.size()) && reach >= file_handle->size();
        const bool long_run = run >= kLongFrameRun || to_the_end;
        if (long_run) {
            // Unless a Layer III start lies in the run's span off its frames.
            all_kinds = false;
            std::uint32_t inside = 0;
            const bool met = file_handle->seek(behind - 4, SeekOrigin::Begin) == behind - 4 &&
                             search_first_header(inside, reach);
            all_kinds = true;
            const std::int64_t inside_at = file_handle->tell() - 4;
            free_frame_bytes = measured;
            if (!met || std::find(starts.begin(), starts.end(), inside_at) != starts.end()) {
                header = h;
                return file_handle->seek(behind, SeekOrigin::Begin) == behind;
            }
        }
        // A short run (or frames of other kinds mixed into Layer III ones): the
        // Layer III start the narrow search finds wins unless frames before it
        // lead to it.
        free_frame_bytes = 0;
        if (narrow < 0) {
            // Searched once: the later rounds of a search through PCM audio ask again.
            if (file_handle->seek(from, SeekOrigin::Begin) != from) return false;
            all_kinds = false;
            narrow = search_first_header(layer3, -1) ? 1 : 0;
            all_kinds = true;
            layer3_behind = file_handle->tell();
        }
        const bool found = narrow == 1;
        if (!found && !long_run) {
            // No Layer III start anywhere, and a short run is no start either:
            // PCM audio (a WAVE file) holds such runs by chance. The search goes
            // on after it.
            search_from = behind - 3;
            continue;
        }
        if (!found) {
            // No Layer III start anywhere: the frames of the other kind are it.
            free_frame_bytes = measured;
            header = h;
            return file_handle->seek(behind, SeekOrigin::Begin) == behind;
        }
        if (file_handle->seek(from, SeekOrigin::Begin) != from) return false;
        chain_target_ = layer3_behind - 4;
        std::uint32_t earlier = 0;
        const bool before = search_first_header(earlier, chain_target_);
        chain_target_ = -1;
        if (before) {
            header = earlier;
            return true;
        }
        free_frame_bytes = 0;
        header = layer3;
        return file_handle->seek(layer3_behind, SeekOrigin::Begin) == layer3_behind;
    }
}

std::int64_t CIbitstream::frame_run(std::uint32_t header, std::int64_t start, int count,
                                    std::vector<std::int64_t>& starts, int& same_kind) {
    // Sync, version, layer and sampling frequency; for free format the
    // bit-rate index (0) too.
    const std::uint32_t kSameKindMask = ((header >> 12) & 15) == 0 ? 0xFFFEFC00u : 0xFFFE0C00u;
    const std::int64_t behind = file_handle->tell();
    std::uint32_t h = header;
    std::int64_t at = start;
    same_kind = 0;
    bool kind_kept = true;
    for (int k = 0; k < count; ++k) {
        kind_kept = kind_kept && (h & kSameKindMask) == (header & kSameKindMask);
        if (kind_kept) ++same_kind;
        const std::int32_t body = quaver::stream::frame_length_ext(
                                      static_cast<e_version>((h >> 19) & 1), quaver::stream::is_mpeg25(h),
                                      (0u - (h >> 17)) & 3, (h >> 12) & 15, (h >> 10) & 3, ((h >> 9) & 1) != 0,
                                      ((h >> 16) & 1) == 0, ((h >> 6) & 3) == 3, free_frame_bytes)
                                      .frame_size;
        if (body < 0 || static_cast<std::size_t>(body) > kFrameBufferBytes) break;
        starts.push_back(at);
        at += body + 4;
        unsigned char b[4] = {};
        if (file_handle->seek(at, SeekOrigin::Begin) != at || file_handle->read(b, 4) != 4) break;
        h = header_word(b);
        if ((h & kSyncPatternMask) != (header & kSyncPatternMask)) break;
    }
    file_handle->seek(behind, SeekOrigin::Begin);
    return at;
}

bool CIbitstream::chains_to(std::uint32_t header, std::int64_t start, std::int64_t target) {
    const std::int64_t behind = file_handle->tell();
    if (behind < 0) return false;
    // At least three frames of the header's own kind lead to the target: one
    // or two could line up by chance.
    const std::uint32_t same_kind_mask = ((header >> 12) & 15) == 0 ? 0xFFFEFC00u : 0xFFFE0C00u;
    constexpr int kLeading = 3;
    int frames = 0;
    bool ok = true;
    std::uint32_t h = header;
    std::int64_t at = start;
    while (ok && at < target) {
        ok = (h & same_kind_mask) == (header & same_kind_mask);
        if (!ok) break;
        ++frames;
        const std::int32_t body = quaver::stream::frame_length_ext(
                                      static_cast<e_version>((h >> 19) & 1), quaver::stream::is_mpeg25(h),
                                      (0u - (h >> 17)) & 3, (h >> 12) & 15, (h >> 10) & 3, ((h >> 9) & 1) != 0,
                                      ((h >> 16) & 1) == 0, ((h >> 6) & 3) == 3, free_frame_bytes)
                                      .frame_size;
        if (body < 0 || static_cast<std::size_t>(body) > kFrameBufferBytes) {
            ok = false;
            break;
        }
        at += body + 4;
        if (at >= target) break;
        unsigned char b[4] = {};
        ok = file_handle->seek(at, SeekOrigin::Begin) == at && file_handle->read(b, 4) == 4;
        if (!ok) break;
        h = header_word(b);
        ok = (h & kSyncPatternMask) == (header & kSyncPatternMask);
    }
    const bool restored = file_handle->seek(behind, SeekOrigin::Begin) == behind;
    return ok && restored && at == target && frames >= kLeading;
}

bool CIbitstream::search_first_header(std::uint32_t& header, std::int64_t limit) {
    // Reads the file in large pieces and tests every byte position of them;
    // only a candidate that looks like a Layer III header costs file moves
    // (its confirmation reads the next frame's header).
    std::vector<unsigned char> buffer(quaver::stream::kFirstSearchPiece);
    const bool bounded = file_handle->has_size();
    std::int64_t base = file_handle->tell();  // file position of buffer[0]
    if (base < 0) {
        // A pipe cannot tell; its bytes are counted from where the search began.
        base = 0;
    }
    const std::int64_t start = base;
    std::size_t have = 0;
    bool moved = false;  // a confirmation moved the file away from base + have
    for (;;) {
        std::size_t i = 0;
        for (; i + 4 <= have; ++i) {
            const unsigned char* b = buffer.data() + i;
            if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) continue;
            const std::uint32_t h = header_word(b);
            if (limit >= 0 && base + static_cast<std::int64_t>(i) >= limit) return false;
            if (!first_header_candidate(h)) continue;
            const std::int64_t behind = base + static_cast<std::int64_t>(i) + 4;
            if (file_handle->seek(behind, SeekOrigin::Begin) != behind) return false;
            moved = true;
            if (first_header_confirmed(h)) {
                header = h;
                return true;
            }
        }
        // Keep the last (up to 3) bytes: a header may start there.
        std::memmove(buffer.data(), buffer.data() + i, have - i);
        base += static_cast<std::int64_t>(i);
        have -= i;
        if (!bounded && base - start >= static_cast<std::int64_t>(quaver::stream::kUnsizedSearchLimit)) {
            note_fault(quaver::stream::StreamFault::search_limit, 0);
            return false;
        }
        const std::int64_t next = base + static_cast<std::int64_t>(have);
        if (moved && file_handle->seek(next, SeekOrigin::Begin) != next) return false;
        moved = false;
        // What has arrived is searched at once: a live stream starts with
        // its first frame, not after a whole piece.
        const std::int64_t got = file_handle->read_some(buffer.data() + have, buffer.size() - have);
        if (got < 0 && !read_error_told_) {
            read_error_told_ = true;
            note_fault(quaver::stream::StreamFault::read_failed, file_handle->read_error());
        }
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
}

bool CIbitstream::next_header_matches(std::uint32_t h) const {
    // The channel mode may change from frame to frame: a stream that
    // switches between one and two channels keeps its frames.
    return (h & kSyncPatternMask) == sync_pattern && measurable(h);
}

namespace {

// Whether the frame header at `bytes` (with `have` bytes of the piece from
// there) may begin a run of its kind: false only when the piece holds the
// next frame's header and it is of another kind. Spares junk, where a
// false sync turns up every few kilobytes, a look ahead in the source.
bool next_in_piece_may_follow(std::uint32_t h, const unsigned char* bytes, std::size_t have) {
    const std::int32_t body = quaver::stream::frame_length_of(h).frame_size;
    if (body < 0) return false;
    const std::size_t next = static_cast<std::size_t>(body) + 4;
    if (next + 4 > have) return true;
    constexpr std::uint32_t kSameKindMask = 0xFFFE0C00u;
    const std::uint32_t n = header_word(bytes + next);
    return (n & kSameKindMask) == (h & kSameKindMask) && tabled_measurable(n);
}

}  // namespace

bool CIbitstream::find_next_header(std::uint32_t& header) {
    using quaver::stream::kJunkStretchLimit;
    const std::int64_t entry = file_handle->tell();
    if (entry < 0) return false;
    // A stream moved since its last frame (a seek) starts a stretch of its own.
    if (entry != frame_end_ || in_sync_) {
        valid_end_ = entry;
        stretch_from_ = entry;
    }
    unsigned char first[4];
    if (read_told(first, 4) != 4) return false;
    if (next_header_matches(header_word(first))) {
        header = header_word(first);
        in_sync_ = true;
        body_start_ = entry + 4;
        return true;
    }
    // Not where the frame before ended: the bytes ahead are read in pieces
    // and every position of them tested, instead of a read and a step back
    // per byte.
    search_piece_.resize(quaver::stream::kNextSearchPiece);
    unsigned char* buffer = search_piece_.data();
    std::memcpy(buffer, first, 4);
    std::size_t have = 4;
    std::int64_t base = entry;  // position of buffer[0]
    // From the first byte again: a tag may start where the frame ended.
    std::size_t i = 0;
    bool ended = false;
    for (;;) {
        // A tag header is looked at whole, so the last bytes wait for the next piece.
        for (; i + (ended ? 4 : kApeHeaderBytes) <= have; ++i) {
            const unsigned char* b = buffer + i;
            const std::int64_t at = base + static_cast<std::int64_t>(i);
            if (b[0] == 0xFF) {
                const std::uint32_t h = header_word(b);
                if (next_header_matches(h)) {
                    if (file_handle->seek(at + 4, SeekOrigin::Begin) != at + 4) return false;
                    header = h;
                    in_sync_ = false;
                    body_start_ = at + 4;
                    return true;
                }
                if (stop_at_new_format && (h & 0xFFE00000u) == 0xFFE00000u && first_header_candidate(h) &&
                    ((h >> 12) & 15) != 0 && next_in_piece_may_follow(h, buffer + i, have - i) &&
                    run_of_frames(h, at, 3)) {
                    // Three frames of another kind in a row are no chance in
                    // the data: the stream goes on in another format there.
                    new_format_ahead = file_handle->seek(at, SeekOrigin::Begin) == at;
                    in_sync_ = false;
                    return false;
                }
            } else if ((b[0] == 'I' || b[0] == 'A') && i + kApeHeaderBytes <= have) {
                // A tag (an ID3v2 tag between two joined streams, an APE tag
                // with a picture at the end) is no stretch of junk: the
                // stretch counts from its claimed end.
                const std::uint64_t tag = b[0] == 'I' ? id3v2_tag_length(b) : ape_tag_length(b);
                if (tag != 0) stretch_from_ = std::max(stretch_from_, at + static_cast<std::int64_t>(tag));
            }
            if (at - stretch_from_ >= static_cast<std::int64_t>(kJunkStretchLimit)) {
                // No frame for that long: what follows is not this stream's
                // audio (junk after it, or a source that never ends).
                audio_end_ = valid_end_;
                frame_end_ = base + static_cast<std::int64_t>(have);
                in_sync_ = false;
                return false;
            }
        }
        if (ended) return false;
        std::memmove(buffer, buffer + i, have - i);
        base += static_cast<std::int64_t>(i);
        have -= i;
        i = 0;
        const std::int64_t got = file_handle->read_some(buffer + have, search_piece_.size() - have);
        if (got < 0) return false;
        if (got == 0) ended = true;
        have += static_cast<std::size_t>(std::max<std::int64_t>(got, 0));
    }
}

bool CIbitstream::find_sync(std::uint32_t& header, int mode) {
    if (!is_readable()) return false;
    bool found = false;
    if (mode == 0) {
        found = find_first_header(header);
        if (found) {
            in_sync_ = true;
            body_start_ = file_handle->tell();
        }
    } else {
        found = find_next_header(header);
    }
    // A search that met a failing source may have passed over the bytes it
    // could not read: what it found is not the next header.
    if (source_failed() || !found) return false;
    const std::int32_t k = frame_index.load() + 1;
    frame_index = k;
    if (highest_frame < k) highest_frame = k;
    return true;
}

void CIbitstream::set_sync_pattern(std::uint32_t masked_first_header) {
    sync_pattern = masked_first_header & kSyncPatternMask;
    single_channel_sync = is_single_channel(masked_first_header);
}

bool CIbitstream::load_frame(std::int32_t n) {
    if (n < 0 || static_cast<std::size_t>(n) > kFrameBufferBytes) return false;
    auto* bytes = reinterpret_cast<unsigned char*>(frame_buffer.data());
    const std::int64_t got = is_readable() ? read_told(bytes, static_cast<std::size_t>(n)) : -1;
    frame_bytes = static_cast<std::uint32_t>(n);
    word_cursor = 0;
    bit_offset = 0;
    const std::size_t words = (static_cast<std::size_t>(n) + 3) / 4;
    // Bytes that did not arrive, the tail of the last word and the words
    // behind the body read as zeros rather than as what an earlier frame
    // left: a damaged Layer I or II frame reads on past its end, and what it
    // finds there must not depend on the frames decoded before it (a
    // decoding that begins later, or after a seek, has other ones).
    const std::size_t arrived = got > 0 ? static_cast<std::size_t>(got) : 0;
    std::fill(bytes + arrived, bytes + words * 4, static_cast<unsigned char>(0));
    for (std::size_t i = 0; i < words; ++i) frame_buffer[i] = header_word(bytes + 4 * i);
    std::fill(frame_buffer.begin() + static_cast<std::ptrdiff_t>(words), frame_buffer.end(), 0u);
    frame_end_ = body_start_ + static_cast<std::int64_t>(arrived);
    return got == n && !source_failed();
}

bool CIbitstream::skip_frame_data(std::int32_t n) {
    if (n < 0 || static_cast<std::size_t>(n) > kFrameBufferBytes || !is_readable()) return false;
    const std::int64_t got = read_told(frame_buffer.data(), static_cast<std::size_t>(n));
    frame_end_ = body_start_ + std::max<std::int64_t>(got, 0);
    return got >= 0;
}

std::uint32_t CIbitstream::file_size() {
    if (!is_readable()) return 0;
    const std::int64_t size = file_handle->size();
    return size < 0 ? 0 : static_cast<std::uint32_t>(size);
}

bool CIbitstream::seek_frame_fixed(std::int32_t k, std::int32_t frame_size) {
    if (!is_readable() || k < 0 || frame_size < 0) return false;
    frame_index = k - 1;
    const std::int64_t pos =
        std::int64_t{audio_start} + std::int64_t{k} * (std::int64_t{frame_size} + 4);
    return file_handle->seek(pos, SeekOrigin::Begin) == pos && !source_failed();
}

bool CIbitstream::seek_frame_indexed(std::int32_t k, std::int32_t unpadded_size, CHeader* header,
                                     const std::uint32_t* offsets) {
    if (!is_readable() || header == nullptr || k < 0 || unpadded_size < 0) return false;
    const std::int64_t frame_length = std::int64_t{unpadded_size} + 4;
    const std::uint32_t entries = offsets ? header->frame_offset_count : 0;
    // Start of frame j, when the table knows the padded frames before it.
    auto start_of = [&](std::int32_t j, std::int64_t& pos) {
        if (j == 0) {
            pos = audio_start;
            return true;
        }
        if (static_cast<std::uint32_t>(j - 1) >= entries) return false;
        pos = std::int64_t{audio_start} + j * frame_length + offsets[j - 1];
        return true;
    };
    auto move_to = [&](std::int64_t pos) {
        return file_handle->seek(pos, SeekOrigin::Begin) == pos;
    };
    // Reads headers until frame k is the loaded one.
    auto walk_to = [&](std::int32_t target) {
        Ccrc16* unused = nullptr;
        while (frame_index < target)
            if (!header->read_header(this, &unused)) return false;
        return true;
    };

    std::int64_t pos = 0;
    const std::int32_t highest = highest_frame;
    if (highest < k) {
        if (start_of(highest + 1, pos)) {
            if (!move_to(pos)) return false;
            frame_index = highest;
        } else if (frame_index != highest) {
            // Later frames ran shorter than the table foresaw and the stream is
            // not behind the last frame seen: no way to place frame highest+1.
            return false;
        }
        // Otherwise the file position is already behind the last frame seen.
        return walk_to(k);
    }
    if (start_of(k, pos)) {
        if (!move_to(pos)) return false;
        frame_index = k - 1;
        Ccrc16* unused = nullptr;
        return header->read_header(this, &unused);
    }
    // Frame k lies beyond the table: count frames again from the first one.
    if (!move_to(audio_start)) return false;
    frame_index = -1;
    return walk_to(k);
}
