// SPDX-License-Identifier: MIT
// quaver info: describes MP3 and RIFF WAVE files, as text or as one JSON
// object per line (one line per file named, failures included).

#include "cli/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/files.h"
#include "cli/input.h"
#include "cli/messages.h"
#include "cli/tags.h"
#include "engine/stream_info.h"
#include "platform/file.h"
#include "platform/wave_format.h"
#include "stream/args.h"
#include "layer3/drop_count.h"
#include "stream/measure.h"

namespace quaver::cli {

// Bytes that are not UTF-8 are read as Latin-1 characters, so that every
// line is valid JSON and a Latin-1 name still reads right.
std::string json_string(const std::string& s) {
    // Walks the input byte by byte, and each branch below must advance i itself, since the loop
    // header does not.
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        char buf[8];
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        // JSON forbids raw control characters below 0x20; 0x7F is escaped along with them although
        // JSON would allow it.
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, 0 if none.
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the length and the top bits of the code point. 0xC0, 0xC1 and 0xF5
        // upwards can start no valid sequence and leave len at 0, as does a stray continuation
        // byte.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        // The bounds test comes first so that a sequence cut off by the end of the string is never
        // read past it.
        bool valid = len != 0 && i + len <= n;
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9. The loop
        // stops at the first byte that is not of the form 10xxxxxx.
        for (std::size_t k = 1; valid && k < len; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
        if (valid && ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            valid = false;
        // A valid sequence is copied unchanged, not escaped.
        if (valid) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        }
    }
    out += '"';
    return out;
}

namespace {

struct InfoOptions {
    bool json = false;
    std::vector<std::string> files;
};

// Lets a null text pointer be printed or put into a std::string, neither of which may be given
// null.
const char* or_unknown(const char* s) { return s ? s : "unknown"; }

// Fixed notation with six decimals, so 2.5 gives 2.500000 and no exponent ever appears in the
// output.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// Words for the nonzero codes that WAVE_Args::OpenWaveFile returns. The callers put the file name
// and a colon in front, so the texts start in lower case.
const char* wave_error_text(int code) {
    switch (code) {
        case 9: return "cannot be opened";
        case 210: return "not a RIFF WAVE file";
        case 211: return "no usable \"fmt \" or \"data\" chunk";
        default: return "unreadable WAVE file";
    }
}

constexpr unsigned kMpegLayer3Tag = 0x0055;
// A CD sector holds 1/75 s of audio.
constexpr std::uint64_t kCdSectorsPerSecond = 75;

// The name carries its own leading space because it is printed straight after the number; an
// unlisted tag yields an empty string and the number stands alone.
const char* format_tag_name(unsigned tag) {
    switch (tag) {
        case WAVE_FORMAT_PCM: return " (PCM)";
        case 0x0003: return " (IEEE float)";
        case 0x0050: return " (MPEG audio)";
        case kMpegLayer3Tag: return " (MPEG Layer III)";
        case 0xFFFE: return " (extensible)";
        default: return "";
    }
}

// Everything said about an MP3 stream: the library's description of it, the
// estimates, and what the frame walk measured.
struct Mp3Facts {
    // What the stream is, as Decoder::stream_info() says it.
    StreamInfo info;
    const char* rate_text = nullptr;
    std::int32_t frame_size = 0;
    std::uint32_t free_frame_bytes = 0;  // free format: measured unpadded frame length
    pcmwaveformat_tag format{};
    std::uint32_t estimated_s = 0;
    // The estimate is the length the info frame states, not one from the size.
    bool stated = false;
    std::uint32_t sectors = 0;
    stream::StreamMeasure measure;
    // Layer III frames whose main data was not there, which decoding drops.
    std::uint64_t dropped_frames = 0;
    // Read once, forward (a pipe): no size, so nothing is estimated from one;
    // the frames are counted all the same, and the sectors follow from them.
    bool streamed = false;
};

// The library's description of the stream walked so far, and what only
// this command shows of the frame that describes the audio: the first audio
// frame, not an info frame in front of it, else the first frame.
void take_description(const CHeader& first, const CHeader& first_audio, Mp3Facts& f) {
    f.info = engine::describe_walked(f.measure, first, first_audio);
    const CHeader& h = f.measure.frames != 0 ? first_audio : first;
    f.frame_size = h.frame_size;
    f.rate_text = h.sample_frequency_string();
    f.free_frame_bytes = h.free_frame_bytes;
}

const char* version_text(const StreamInfo& s) {
    switch (s.version) {
        case 1: return "MPEG1";
        case 2: return "MPEG2";
        case 25: return "MPEG2.5";
        default: return nullptr;
    }
}

const char* mode_text(StreamInfo::Mode mode) {
    switch (mode) {
        case StreamInfo::Mode::stereo: return "Stereo";
        case StreamInfo::Mode::joint_stereo: return "Joint stereo";
        case StreamInfo::Mode::dual_channel: return "Dual channel";
        case StreamInfo::Mode::single_channel: return "Single channel";
    }
    return nullptr;
}

// The nominal rate as the header's bit rate index names it.
std::string bitrate_text(const Mp3Facts& f) {
    if (f.free_frame_bytes != 0 || f.info.bitrate == 0) return "free format";
    return std::to_string(f.info.bitrate / 1000) + " kb/s";
}

// Rounded: a measured free-format rate lands just below the nominal one.
std::uint32_t bitrate_kbps(const StreamInfo& s) { return (s.bitrate + 500) / 1000; }

// What the block met goes to `reports`. False when the file has no frame
// or could not be read to its end (f.measure.read_failed).
bool read_mp3(const std::string& path, Mp3Facts& f, std::vector<platform::Report>& reports) {
    MPEG_Args block(path.c_str(), nullptr, true, platform::Tell::caller);
    reports = block.Stream->reports().take();
    const CHeader* h = block.Header.get();
    if (!h || !h->synced) return false;  // the reports say why
    block.GetHeaderInfo(&f.format);
    f.estimated_s = block.GetDuration();
    f.stated = h->stated_frames != 0;
    // Last: counting sectors walks the stream on from the first frame.
    f.sectors = block.GetNumberOfSectors();
    const bool block_read_failed = block.Stream->fault() == stream::StreamFault::read_failed;
    for (platform::Report& r : block.Stream->reports().take()) reports.push_back(std::move(r));
    CHeader first, first_audio;
    layer3::DropCount drops;
    f.measure = measure_file_held(path, reports, first, first_audio,
                                  [&drops](CIbitstream& s, CHeader& frame, const stream::StreamMeasure&) {
                                      drops.frame(s, frame);
                                  });
    f.measure.read_failed = f.measure.read_failed || block_read_failed;
    f.dropped_frames = drops.dropped();
    take_description(first, first_audio, f);
    // Frames of differing lengths (Layer I among Layer II or III): the
    // block's count takes every frame as long as the last one it read, so
    // the samples the frames decode to give the sectors instead.
    const stream::StreamMeasure& m = f.measure;
    if (m.sample_rate != 0 && m.decoded_samples != m.decoded_frames * m.samples_per_frame)
        f.sectors = static_cast<std::uint32_t>(m.decoded_samples * kCdSectorsPerSecond / m.sample_rate);
    return !m.read_failed;
}

// The same for a stream read once: one walk gives the first frames and the
// count. `described` is told as soon as the first audio frame has been
// read (a live stream may never end), or at the end when none came. False
// when the stream holds no frame or a read failed (`reports` may say why).
bool read_mp3_stream(platform::File file, const std::string& name, Mp3Facts& f,
                     std::vector<platform::Report>& reports, const std::function<void(const Mp3Facts&)>& described) {
    CIbitstream stream(std::move(file), name.c_str(), false);
    stream.all_kinds = true;
    f.streamed = true;
    CHeader first, first_audio;
    layer3::DropCount drops;
    bool told = false;
    auto describe = [&] {
        take_description(first, first_audio, f);
        const std::uint32_t channels = stream::pcm_channels(first, 0);
        const std::uint32_t rate = first.sample_rate();
        f.format = pcmwaveformat_tag{WAVE_FORMAT_PCM, static_cast<std::uint16_t>(channels), rate, rate * channels * 2u,
                                     static_cast<std::uint16_t>(channels * 2u), 16};
        f.stated = first.stated_frames != 0;
        // Only the info frame can tell a stream's length before its end.
        if (rate != 0) f.estimated_s = static_cast<std::uint32_t>(std::uint64_t{first.stated_frames} * first.samples_per_frame() / rate);
        told = true;
        described(f);
    };
    f.measure = stream::measure_stream(stream, first, first_audio,
                                       [&](CIbitstream& s, CHeader& frame, const stream::StreamMeasure& m) {
                                           drops.frame(s, frame);
                                           if (!told && m.frames != 0) {
                                               f.measure = m;
                                               describe();
                                           }
                                       });
    reports = stream.reports().take();
    if (!f.measure.found) return false;
    f.dropped_frames = drops.dropped();
    // The figures of the whole walk, where the first line had those of its start.
    if (told) take_description(first, first_audio, f);
    else describe();
    f.sectors = static_cast<std::uint32_t>(f.measure.duration_s * 75.0);
    return !f.measure.read_failed;
}

// The figures of the frame that describes the audio, as JSON members
// (without braces).
std::string mp3_json_description(const Mp3Facts& f) {
    const StreamInfo& s = f.info;
    return "\"version\":" + json_string(or_unknown(version_text(s))) +
           ",\"layer\":" + (s.layer >= 1 && s.layer <= 3 ? std::to_string(s.layer) : "null") +
           ",\"mode\":" + json_string(or_unknown(mode_text(s.mode))) +
           ",\"sample_rate\":" + std::to_string(f.format.nSamplesPerSec) +
           ",\"bitrate\":" + json_string(bitrate_text(f)) + ",\"bitrate_kbps\":" + std::to_string(bitrate_kbps(s)) +
           ",\"frame_size\":" + std::to_string(f.frame_size) +
           (f.free_frame_bytes != 0 ? ",\"free_format_frame_bytes\":" + std::to_string(f.free_frame_bytes)
                                    : std::string()) +
           ",\"channels\":" + std::to_string(f.format.nChannels);
}

// The estimate: from the info frame's count or the size; a stream has no size.
std::string mp3_json_estimate(const Mp3Facts& f) {
    return ",\"estimated_duration_s\":" + (f.streamed && !f.stated ? "null" : std::to_string(f.estimated_s));
}

// The "info_frame" member (with its leading comma), empty without one.
std::string info_frame_json(const StreamInfo& i) {
    if (!i.has_info_frame) return "";
    std::string s = ",\"info_frame\":{\"tag\":" + json_string(i.info_tag);
    if (i.info_frames >= 0) s += ",\"frames\":" + std::to_string(i.info_frames);
    if (i.info_bytes >= 0) s += ",\"bytes\":" + std::to_string(i.info_bytes);
    if (i.delay >= 0)
        s += ",\"encoder\":" + json_string(i.encoder) + ",\"delay\":" + std::to_string(i.delay) +
             ",\"padding\":" + std::to_string(i.padding);
    return s + "}";
}

// What the first frames of a stream show, as JSON members: the line
// printed at once, before the frames are counted ("partial":true).
std::string mp3_json_start(const Mp3Facts& f) {
    return mp3_json_description(f) + mp3_json_estimate(f) + ",\"streamed\":true,\"partial\":true" +
           info_frame_json(f.info);
}

// The MP3 figures as JSON members (without braces).
std::string mp3_json(const Mp3Facts& f) {
    const stream::StreamMeasure& m = f.measure;
    std::string s = mp3_json_description(f) + ",\"frames\":" + std::to_string(m.frames) +
                    ",\"duration_s\":" + number(m.duration_s) + mp3_json_estimate(f) +
                    ",\"sectors\":" + std::to_string(f.sectors) + ",\"vbr\":" + (f.info.vbr ? "true" : "false");
    if (f.streamed) s += ",\"streamed\":true";
    if (f.info.vbr) s += ",\"average_bitrate_kbps\":" + number(f.info.average_bitrate / 1000.0);
    if (m.other_layer_frames != 0)
        s += ",\"other_layer_frames\":" + std::to_string(m.other_layer_frames);
    if (f.dropped_frames != 0) s += ",\"undecodable_frames\":" + std::to_string(f.dropped_frames);
    return s + info_frame_json(f.info);
}

void text_line(const char* indent, const char* label, const std::string& value) {
    std::printf("%s%-14s%s\n", indent, label, value.c_str());
}

// The lines the first frames give: all a stream shows before its end.
void print_mp3_start_text(const Mp3Facts& f, const char* indent) {
    const unsigned rate = f.format.nSamplesPerSec;
    const StreamInfo& s = f.info;
    text_line(indent, "version", or_unknown(version_text(s)));
    text_line(indent, "layer", s.layer >= 1 && s.layer <= 3 ? std::to_string(s.layer) : "unknown");
    text_line(indent, "mode", or_unknown(mode_text(s.mode)));
    text_line(indent, "sample rate", std::string(or_unknown(f.rate_text)) + " (" + std::to_string(rate) + " Hz)");
    std::string bitrate = bitrate_text(f);
    if (f.free_frame_bytes != 0) bitrate += ", measured " + std::to_string(bitrate_kbps(s)) + " kb/s";
    text_line(indent, "bit rate", bitrate);
    std::string frame_size = std::to_string(f.frame_size) + " bytes after the header";
    if (f.free_frame_bytes != 0)
        frame_size += " (free format: " + std::to_string(f.free_frame_bytes) + " bytes a frame, measured)";
    text_line(indent, "frame size", frame_size);
    if (s.delay >= 0) {
        text_line(indent, "encoder", std::string(s.encoder) + ", delay " + std::to_string(s.delay) +
                                         " samples, padding " + std::to_string(s.padding) + " samples");
    }
    char pcm[96];
    std::snprintf(pcm, sizeof pcm, "%u channel%s, %u Hz, %u bits, %u bytes/s", f.format.nChannels,
                  f.format.nChannels == 1 ? "" : "s", rate, f.format.wBitsPerSample, f.format.nAvgBytesPerSec);
    text_line(indent, "PCM", pcm);
}

// The lines of what was counted to the end.
void print_mp3_counted_text(const Mp3Facts& f, const char* indent) {
    const stream::StreamMeasure& m = f.measure;
    const StreamInfo& s = f.info;
    std::string frames = std::to_string(m.frames);
    if (s.has_info_frame) frames += " and the " + std::string(s.info_tag) + " frame";
    if (m.other_layer_frames != 0)
        frames += "; " + std::to_string(m.other_layer_frames) + " of other layers (not decoded)";
    if (f.dropped_frames != 0)
        frames += "; " + std::to_string(f.dropped_frames) + " could not be decoded (their main data is missing)";
    text_line(indent, "frames", frames);
    if (s.vbr) {
        char avg[64];
        std::snprintf(avg, sizeof avg, "%.1f kb/s on average", s.average_bitrate / 1000.0);
        text_line(indent, "variable rate", avg);
    }
    char duration[160];
    if (!f.streamed && f.stated) {
        std::snprintf(duration, sizeof duration, "%.3f s (estimated from the %s frame's count: %u s)", m.duration_s,
                      s.info_tag, f.estimated_s);
    } else if (!f.streamed) {
        std::snprintf(duration, sizeof duration, "%.3f s (estimated from the size: %u s)", m.duration_s,
                      f.estimated_s);
    } else if (s.info_frames >= 0) {
        std::snprintf(duration, sizeof duration,
                      "%.3f s (counted; the %s frame states %lld frames; no size to estimate from)", m.duration_s,
                      s.info_tag, static_cast<long long>(s.info_frames));
    } else {
        std::snprintf(duration, sizeof duration, "%.3f s (counted; no size to estimate from)", m.duration_s);
    }
    text_line(indent, "duration", duration);
    text_line(indent, "CD sectors", std::to_string(f.sectors) + (f.streamed ? " (from the duration counted)" : ""));
    if (f.streamed) text_line(indent, "input", "read once, as it arrived: no size, so no estimates from one");
}

void print_mp3_text(const Mp3Facts& f, const char* indent) {
    print_mp3_start_text(f, indent);
    print_mp3_counted_text(f, indent);
}

// Returns the first field with the key, so with duplicates the earlier one in the list wins, and
// null when there is none. The pointer leads into the vector and is good only while that stays
// unchanged.
const std::string* tag_value(const std::vector<TagField>& tags, const char* key) {
    for (const TagField& f : tags)
        if (f.key == key) return &f.value;
    return nullptr;
}

// A whole decimal number as JSON, else the text as a JSON string.
std::string json_integer_or_string(const std::string& v) {
    // At most nine digits, so the largest value is 999999999 and std::stoul cannot overflow even
    // where unsigned long has 32 bits. Going through a number drops leading zeros, which JSON does
    // not allow: "07" becomes 7, while "3/12" stays a string.
    const bool digits = !v.empty() && v.size() < 10 && v.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::to_string(std::stoul(v)) : json_string(v);
}

// A ReplayGain value ("-6.20 dB", "0.988") as a JSON number, null when it is none.
std::string json_gain(const std::string& v) {
    char* end = nullptr;
    // strtod stops at the first character that is no part of a number, so "-6.20 dB" gives -6.2.
    // If it consumed nothing there is no number, and infinities and NaN are refused because JSON
    // cannot express them.
    const double x = std::strtod(v.c_str(), &end);
    if (end == v.c_str() || !std::isfinite(x)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", x);
    return buf;
}

// The "tags" member (with its leading comma), empty without tags.
std::string tags_json(const std::vector<TagField>& tags) {
    if (tags.empty()) return "";
    // The "tag" key may occur more than once, one for each kind of tag, so all of them are
    // gathered here instead of going through tag_value.
    std::string kinds, s;
    for (const TagField& f : tags)
        if (f.key == "tag") kinds += (kinds.empty() ? "" : ",") + json_string(f.value);
    // The kinds array is written even if it is empty, which lets every later member begin with a
    // comma. The brace opened here is closed at the return.
    s = ",\"tags\":{\"kinds\":[" + kinds + "]";
    for (const char* key : {"title", "artist", "album", "genre", "comment"})
        if (const std::string* v = tag_value(tags, key)) s += ",\"" + std::string(key) + "\":" + json_string(*v);
    for (const char* key : {"track", "year"})
        if (const std::string* v = tag_value(tags, key))
            s += ",\"" + std::string(key) + "\":" + json_integer_or_string(*v);
    // Collected apart first, so that the replaygain object is left out altogether when none of its
    // four values exists.
    std::string gain;
    for (const char* key : {"track_gain", "track_peak", "album_gain", "album_peak"})
        if (const std::string* v = tag_value(tags, ("replaygain_" + std::string(key)).c_str()))
            gain += (gain.empty() ? "" : ",") + ("\"" + std::string(key) + "\":" + json_gain(*v));
    if (!gain.empty()) s += ",\"replaygain\":{" + gain + "}";
    // The type decides whether there is a picture at all; the other two fall back to an empty
    // string and 0. The size is inserted without quotes and so must be a plain number.
    if (const std::string* type = tag_value(tags, "picture_type")) {
        const std::string* mime = tag_value(tags, "picture_mime");
        const std::string* size = tag_value(tags, "picture_size");
        s += ",\"picture\":{\"type\":" + json_string(*type) +
             ",\"mime\":" + json_string(mime ? *mime : "") + ",\"size\":" + (size ? *size : "0") + "}";
    }
    return s + "}";
}

// Text counterpart of tags_json; it prints nothing for an empty list, and only the labels whose
// key is present.
void print_tags_text(const std::vector<TagField>& tags, const char* indent) {
    if (tags.empty()) return;
    auto line = [indent](const char* label, const std::string& value) {
        std::printf("%s%-14s%s\n", indent, label, value.c_str());
    };
    std::string kinds;
    for (const TagField& f : tags)
        if (f.key == "tag") kinds += (kinds.empty() ? "" : ", ") + f.value;
    line("tags", kinds);
    // Pairs of tag key and printed label, in the order of output. The ReplayGain keys are spelled
    // out in full here, where tags_json adds the prefix itself.
    static constexpr const char* kLabels[][2] = {
        {"title", "title"},           {"artist", "artist"},         {"album", "album"},
        {"track", "track"},           {"year", "year"},             {"genre", "genre"},
        {"comment", "comment"},       {"replaygain_track_gain", "track gain"},
        {"replaygain_track_peak", "track peak"}, {"replaygain_album_gain", "album gain"},
        {"replaygain_album_peak", "album peak"}};
    for (const auto& [key, label] : kLabels)
        if (const std::string* v = tag_value(tags, key)) line(label, *v);
    if (const std::string* type = tag_value(tags, "picture_type")) {
        const std::string* mime = tag_value(tags, "picture_mime");
        const std::string* size = tag_value(tags, "picture_size");
        line("picture", *type + ", " + (mime ? *mime : "") + ", " + (size ? *size : "0") + " bytes");
    }
}

class Describer {
 public:
    explicit Describer(bool json) : json_(json) {}
    Describer(const Describer&) = delete;
    Describer& operator=(const Describer&) = delete;

    // Describes one file; false when it could not be.
    bool describe(const std::string& arg) {
        // The object is reused for each file, and note() keeps only the first message, so an old
        // one left here would be blamed on this file.
        error_.clear();
        const Input in(arg);
        if (!in.ok()) return fail(in.shown(), in.shown() + ": " + in.error());
        if (!in.walkable()) return describe_stream(in);
        // Must come before any report is turned into a line by note(), which relies on the names
        // set here.
        lines_.name_file(in.path(), in.shown());
        // The choice rests on the content, not on the file name's extension; whatever lacks the
        // WAVE magic is tried as MP3.
        const bool ok = has_wave_magic(in.path().c_str()) ? describe_wave(in) : describe_mp3(in);
        if (!ok) return fail(in.shown(), error_.empty() ? in.shown() + ": cannot be described" : error_);
        // Pushes this file's result out before the next one starts, so that a reader on a pipe
        // gets it at once and it keeps its place among the messages on stderr.
        std::fflush(stdout);
        return true;
    }

 private:
    // The first thing that went wrong is what a failure says.
    void note(const std::vector<platform::Report>& reports) {
        // Reports whose line is empty are passed over. Nothing is printed here: the text is used
        // only if the description fails.
        for (const platform::Report& r : reports) {
            const std::string l = lines_.line(r);
            if (!l.empty() && error_.empty()) error_ = l;
        }
    }

    // Always returns false, so that a caller can write return fail(...). The line goes to stderr
    // in both modes; JSON mode also prints an object, which keeps one output line for each file.
    bool fail(const std::string& file, const std::string& line) {
        print_error(line);
        if (json_) {
            // The reason without the file name, which has its own member.
            std::string reason = line;
            // With file "a.mp3" the first seven characters "a.mp3: " are cut off. A line that
            // starts in another way is kept whole.
            if (reason.compare(0, file.size() + 2, file + ": ") == 0) reason.erase(0, file.size() + 2);
            std::printf("{\"file\":%s,\"error\":%s}\n", json_string(file).c_str(),
                        json_string(reason).c_str());
            std::fflush(stdout);
        }
        return false;
    }

    // A pipe, a FIFO or a device: read once, forward, to its end.
    bool describe_stream(const Input& in) {
        lines_.name_stream(in.path(), in.shown());
        platform::File file = in.open();
        if (!file.is_open()) return fail(in.shown(), in.shown() + ": " + os_reason(errno));
        const StreamStart start = look_at_start(file, true);
        bool ok;
        if (start.wave) {
            ok = describe_wave_stream(in, std::move(file));
        } else {
            Mp3Facts f;
            std::vector<platform::Report> reports;
            // A live stream may never end: what its first frames show goes out at once.
            const auto described = [&](const Mp3Facts& so_far) {
                print_mp3_start(in, so_far);
                std::fflush(stdout);
            };
            ok = !start.empty && read_mp3_stream(std::move(file), in.path(), f, reports, described);
            note(reports);
            if (ok) print_mp3_end(in, f, read_tags(start.id3v2));
            else if (f.measure.read_failed) read_failed(in);
            else if (error_.empty())
                error_ = in.shown() + ": " + (start.empty ? "the file is empty" : "no MPEG audio frame found");
        }
        if (!ok) return fail(in.shown(), error_.empty() ? in.shown() + ": cannot be described" : error_);
        std::fflush(stdout);
        return true;
    }

    bool describe_mp3(const Input& in) {
        Mp3Facts f;
        std::vector<platform::Report> reports;
        const bool read = read_mp3(in.path(), f, reports);
        note(reports);
        if (f.measure.read_failed) read_failed(in);
        if (!read) return false;
        print_mp3_start(in, f);
        print_mp3_end(in, f, read_tags(in.path()));
        return true;
    }

    // Figures counted from a read that failed part way are no description.
    void read_failed(const Input& in) {
        if (error_.empty()) error_ = in.shown() + ": reading failed";
    }

    // The first lines of an MP3 file's description: in JSON only a stream
    // has them, as a line of their own.
    void print_mp3_start(const Input& in, const Mp3Facts& f) {
        if (json_ && f.streamed) {
            std::printf("{\"file\":%s,\"type\":\"mp3\",%s}\n", json_string(in.shown()).c_str(),
                        mp3_json_start(f).c_str());
        } else if (!json_) {
            std::printf("%s\n  type          MP3\n", in.shown().c_str());
            print_mp3_start_text(f, "  ");
        }
    }

    // The rest: in JSON the whole description.
    void print_mp3_end(const Input& in, const Mp3Facts& f, const std::vector<TagField>& tags) {
        if (json_) {
            std::printf("{\"file\":%s,\"type\":\"mp3\",%s%s}\n", json_string(in.shown()).c_str(),
                        mp3_json(f).c_str(), tags_json(tags).c_str());
        } else {
            print_mp3_counted_text(f, "  ");
            print_tags_text(tags, "  ");
        }
        // Not an error: the figures are those of the audio before it.
        if (f.measure.audio_end >= 0) print_error(audio_end_line(in.shown(), f.measure.audio_end));
    }

    // A WAVE file read once: its chunks as they state themselves.
    bool describe_wave_stream(const Input& in, platform::File file) {
        WAVE_Args block(nullptr);
        pcmwaveformat_tag format{};
        std::uint32_t data_length = 0;
        // The file passes to block.SourceFile, from which the loop below goes on reading.
        const int code = block.OpenWaveFile(platform::RiffFile::adopt_read(std::move(file)), &format,
                                            data_length, block.SourceFile);
        if (code != 0) {
            error_ = in.shown() + ": " + wave_error_text(code);
            return false;
        }
        // The data chunk is read to its end, which a pipe allows: the length
        // counted, where a writer that could not seek back may have stated
        // none (0xFFFFFFFF) or a wrong one.
        std::uint32_t counted = 0;
        std::vector<unsigned char> buffer(1 << 16);
        // Each read is capped at what remains, so chunks after the data are not counted: 100000
        // bytes are read as at most 65536 and then 34464. The count never exceeds data_length and
        // so fits 32 bits; an early end or a read error stops the loop with what has arrived.
        while (counted < data_length) {
            const std::int64_t got = block.SourceFile->read(
                buffer.data(), std::min<std::size_t>(buffer.size(), data_length - counted));
            if (got <= 0) break;
            counted += static_cast<std::uint32_t>(got);
        }
        block.SourceFile.reset();
        // The counted length goes in as the data length, and the stated one beside it; a non-null
        // last argument also marks the output as streamed.
        print_wave(in, format, counted, nullptr, &data_length);
        return true;
    }

    bool describe_wave(const Input& in) {
        WAVE_Args block(nullptr);
        pcmwaveformat_tag format{};
        std::uint32_t data_length = 0;
        const int code = block.OpenWaveFile(in.path().c_str(), &format, data_length, block.SourceFile);
        if (code != 0) {
            error_ = in.shown() + ": " + wave_error_text(code);
            return false;
        }
        block.SourceFile.reset();
        // An MP3 stream in a WAVE file is described as what it is as well.
        Mp3Facts mp3;
        std::vector<platform::Report> reports;
        const bool has_mp3 = format.wFormatTag == kMpegLayer3Tag && read_mp3(in.path(), mp3, reports);
        note(reports);
        if (mp3.measure.read_failed) {
            read_failed(in);
            return false;
        }
        print_wave(in, format, data_length, has_mp3 ? &mp3 : nullptr, nullptr);
        error_.clear();  // a WAVE file whose data is no MP3 stream is still described
        return true;
    }

    // `stated`: for a stream, the data length its chunk states beside the
    // length counted (`data_length`).
    void print_wave(const Input& in, const pcmwaveformat_tag& format, std::uint32_t data_length,
                    const Mp3Facts* mp3, const std::uint32_t* stated) {
        // The pointer does two jobs: it carries the stated length and tells a stream from a file.
        const bool streamed = stated != nullptr;
        // A byte rate of 0 gives a duration of 0 instead of a division by zero. Example: 441000
        // bytes at 176400 a second are 2.5 s.
        const double duration =
            format.nAvgBytesPerSec > 0 ? static_cast<double>(data_length) / format.nAvgBytesPerSec : 0.0;
        const bool has_mp3 = mp3 != nullptr;
        if (json_) {
            // The strings behind the c_str() calls are temporaries that live until printf returns,
            // so they must stay inside this one call. mp3 is dereferenced only when it is not
            // null.
            std::printf(
                "{\"file\":%s,\"type\":\"wave\",\"format_tag\":%u,\"channels\":%u,\"sample_rate\":%u,"
                "\"bits_per_sample\":%u,\"data_length\":%u,\"duration_s\":%s%s%s%s%s}\n",
                json_string(in.shown()).c_str(), format.wFormatTag, format.nChannels,
                format.nSamplesPerSec, format.wBitsPerSample, data_length, number(duration).c_str(),
                streamed ? (",\"stated_data_length\":" + std::to_string(*stated) + ",\"streamed\":true").c_str() : "",
                has_mp3 ? ",\"mp3\":{" : "",
                has_mp3 ? mp3_json(*mp3).c_str() : "", has_mp3 ? "}" : "");
        } else {
            std::printf("%s\n", in.shown().c_str());
            std::printf("  type          RIFF WAVE\n");
            std::printf("  format tag    %u%s\n", format.wFormatTag, format_tag_name(format.wFormatTag));
            std::printf("  channels      %u\n", format.nChannels);
            std::printf("  sample rate   %u Hz\n", format.nSamplesPerSec);
            std::printf("  bits/sample   %u\n", format.wBitsPerSample);
            std::printf("  bytes/second  %u\n", format.nAvgBytesPerSec);
            std::printf("  block align   %u\n", format.nBlockAlign);
            // Stays empty for a file, whose length is the stated one and was not counted.
            std::string counted;
            if (streamed && *stated == data_length) counted = " (counted, as stated)";
            else if (streamed) counted = " (counted; stated: " + std::to_string(*stated) + ")";
            std::printf("  data length   %u bytes%s\n", data_length, counted.c_str());
            std::printf("  duration      %.3f s\n", duration);
            if (has_mp3) {
                std::printf("  MP3 stream in the data chunk:\n");
                print_mp3_text(*mp3, "    ");
            }
            if (streamed) std::printf("  input         read once, as it arrived\n");
        }
    }

    bool json_;
    // Turns reports into message lines; it has to be told the current input's names before each
    // use.
    MessageLines lines_;
    // The first reason found for the current file, empty if none. It may be set even though the
    // description succeeds.
    std::string error_;
};

// A failure does not stop the run: the remaining files are still described, and the status is 1 if
// at least one failed.
int info(const InfoOptions& o) {
    Describer describer(o.json);
    int failures = 0;
    for (const std::string& f : o.files)
        if (!describer.describe(f)) ++failures;
    return failures == 0 ? 0 : 1;
}

}  // namespace

void register_info(Command& app, int& status) {
    auto o = std::make_shared<InfoOptions>();
    Command* cmd = &app.add_subcommand("info", "Describe MP3 and RIFF WAVE files");
    cmd->footer(
        "Describes each MP3 file (version, layer, mode, sample rate, bit rate and\n"
        "frame size of the first audio frame, the frames counted, those that cannot be\n"
        "decoded, and the exact duration beside the estimate from the Xing/Info frame's\n"
        "count or the file size, CD sectors, the Xing/Info/LAME header, the PCM format,\n"
        "and the ID3v1, ID3v2 and APE tags: title, artist, album, track, year, genre,\n"
        "comment, ReplayGain, the picture) or RIFF WAVE file (format, data length,\n"
        "duration; an MP3 stream inside is described too). A pipe's first frames are\n"
        "described at once (in JSON a first line with \"partial\":true), its counted\n"
        "figures when it ends.");
    cmd->add_option("FILE", o->files, "Files to describe; - reads standard input")
        ->required()
        ->type_name("");
    cmd->add_flag("--json", o->json, "One JSON object per file and line");
    cmd->callback([o, &status] { status = info(*o); });
}

}  // namespace quaver::cli
