// SPDX-License-Identifier: MIT
// quaver-tags.so: the tags of an MPEG audio stream (ID3v1, ID3v2.2 to 2.4,
// APE) as read by TagLib, through its stream interface over the library's
// source, handed out field by field through the C interface of
// tags/tag_module.h. A tag that TagLib cannot make sense of is left out; no
// exception leaves the module.

#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <string>

#include "tags/tag_module.h"
#include "quaver/export.h"

namespace {

// The picture types of ID3v2's APIC frame, by number.
constexpr std::array<const char*, 21> kPictureTypes = {
    "other",           "file icon",       "other file icon",  "front cover",     "back cover",
    "leaflet page",    "media",           "lead artist",      "artist",          "conductor",
    "band",            "composer",        "lyricist",         "recording location",
    "during recording", "during performance", "movie screen capture", "bright coloured fish",
    "illustration",    "band logo",       "publisher logo"};

// The check against zero comes before the cast to size_t, so a negative number never indexes the
// table. Type 3 gives "front cover"; 21, one past the last entry, gives "other", the same as type
// 0.
const char* picture_type_name(int type) {
    return type >= 0 && static_cast<std::size_t>(type) < kPictureTypes.size() ? kPictureTypes[type] : "other";
}

// APE keeps a picture's type only in the item's name.
const char* ape_picture_type(const std::string& key) {
    // The names are compared in capitals because TagLib keys its APE items that way; read_tags
    // passes its own capitalised search keys. "COVER ART (OTHER)" has no case here and takes the
    // default.
    if (key == "COVER ART (FRONT)") return "front cover";
    if (key == "COVER ART (BACK)") return "back cover";
    return "other";
}

// APE stores no media type; the first bytes tell the usual ones.
const char* sniff_mime(const TagLib::ByteVector& data) {
    // Data that is empty or shorter than a signature matches none of them and gets the generic
    // type at the end.
    if (data.startsWith(TagLib::ByteVector("\xFF\xD8\xFF", 3))) return "image/jpeg";
    if (data.startsWith(TagLib::ByteVector("\x89PNG", 4))) return "image/png";
    if (data.startsWith("GIF8")) return "image/gif";
    return "application/octet-stream";
}

// Sends each value to the host's callback and drops empty ones, so a field that is absent from the
// tags never reaches the host. The pointers passed on often belong to temporaries, so the callback
// has to copy what it wants to keep before it returns.
class Fields {
 public:
    Fields(QuaverTagField field, void* context) : field_(field), context_(context) {}
    void add(const char* key, const TagLib::String& value) {
        // The argument true asks TagLib for UTF-8, which is what the C interface promises for
        // text.
        if (!value.isEmpty()) add(key, value.to8Bit(true));
    }
    void add(const char* key, const std::string& value) {
        if (!value.empty()) field_(context_, key, value.c_str(), value.size());
    }
    // Binary data goes out with its length alone; nothing puts a zero byte behind it, so the
    // receiver must rely on the size.
    void add_bytes(const char* key, const TagLib::ByteVector& value) {
        if (!value.isEmpty()) field_(context_, key, value.data(), value.size());
    }
    void add(const char* key, unsigned value) {
        // TagLib reports an unset track or year as 0, so 0 counts as absent here. A number that
        // has to appear even when it is 0 must be passed as a string.
        if (value != 0) add(key, std::to_string(value));
    }

 private:
    QuaverTagField field_;
    void* context_;
};

// The first value of `key` among the properties of the tags, in the order given.
TagLib::String first_property(const std::initializer_list<const TagLib::PropertyMap*> maps, const char* key) {
    // The order of the list is the precedence, and a null entry stands for a tag the stream lacks.
    // A key with no values falls through to the next map; of several values under one key only the
    // first is returned.
    for (const TagLib::PropertyMap* map : maps) {
        if (!map) continue;
        const auto it = map->find(key);
        if (it != map->end() && !it->second.isEmpty()) return it->second.front();
    }
    return {};
}

// TagLib's stream over the library's source, read-only: TagLib seeks about
// the tag areas and reads blocks, which become reads at an offset.
class SourceStream : public TagLib::IOStream {
 public:
    explicit SourceStream(const QuaverTagSource& source) : source_(source) {}
    TagLib::FileName name() const override { return ""; }
    TagLib::ByteVector readBlock(unsigned long length) override {
        // A position at or past the end gives an empty block, which also keeps the subtraction
        // below from going negative.
        if (at_ >= source_.size || length == 0) return {};
        const auto left = static_cast<unsigned long long>(source_.size - at_);
        // The request is cut to what is left in the source: with 100 bytes left, a request for
        // 1024 becomes 100. UINT_MAX bounds it too, because the block's size is an unsigned int.
        const auto want = static_cast<unsigned>(std::min<unsigned long long>({length, left, UINT_MAX}));
        TagLib::ByteVector block(want, '\0');
        unsigned got = 0;
        // read_at may deliver less than was asked, so it is called until the block is full. An end
        // or a failure stops the loop and keeps what came before it.
        while (got < want) {
            const std::int64_t n = source_.read_at(source_.user, at_ + got, block.data() + got, want - got);
            if (n <= 0) break;
            got += static_cast<unsigned>(n);
        }
        // Cuts off the zero filling that no read replaced, so TagLib sees only bytes that came
        // from the source.
        block.resize(got);
        at_ += got;
        return block;
    }
    // TagLib's interface requires the writing functions; they do nothing, in keeping with
    // readOnly().
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p) override {
        const std::int64_t base = p == Beginning ? 0 : p == Current ? at_ : source_.size;
        // A target before the start becomes 0. One past the end is kept as it is, and readBlock
        // then returns nothing there.
        at_ = std::max<std::int64_t>(0, base + offset);
    }
    long tell() const override { return static_cast<long>(at_); }
    long length() override { return static_cast<long>(source_.size); }
    void truncate(long) override {}

 private:
    // Held by reference, so the caller's struct must outlive this stream.
    const QuaverTagSource& source_;
    std::int64_t at_ = 0;
};

// "3/12" -> 3 and 12 (0 where absent).
void split_count(const TagLib::String& text, unsigned& number, unsigned& total) {
    const std::string s = text.to8Bit(true);
    number = total = 0;
    unsigned long a = 0, b = 0;
    char slash = 0;
    // The count of converted items tells the forms apart: "3/12" gives 3, "7" gives 1 and leaves
    // the total 0, and empty text gives a negative count and leaves both 0.
    const int n = std::sscanf(s.c_str(), "%lu%c%lu", &a, &slash, &b);
    if (n >= 1 && a <= UINT_MAX) number = static_cast<unsigned>(a);
    if (n == 3 && slash == '/' && b <= UINT_MAX) total = static_cast<unsigned>(b);
}

// ReplayGain in RVA2 frames ("track" and "album"), where no TXXX frame holds it.
void add_rva2(TagLib::ID3v2::Tag& tag, const char* kind, const TagLib::PropertyMap& properties, Fields& out) {
    const std::string upper = kind[0] == 't' ? "TRACK" : "ALBUM";
    // A gain among the properties settles it for this kind: neither the gain nor the peak of an
    // RVA2 frame is used then.
    if (properties.contains("REPLAYGAIN_" + upper + "_GAIN")) return;
    for (const TagLib::ID3v2::Frame* f : tag.frameListMap()["RVA2"]) {
        // The cast gives null for a frame that TagLib holds as some other class, and such a frame
        // is passed over.
        const auto* rva = dynamic_cast<const TagLib::ID3v2::RelativeVolumeFrame*>(f);
        // Capitals on both sides make the comparison ignore case, so "track" and "Track" both
        // match.
        if (!rva || rva->identification().upper() != TagLib::String(upper)) continue;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%+.2f dB", rva->volumeAdjustment());
        out.add(("replaygain_" + std::string(kind) + "_gain").c_str(), std::string(buf));
        const auto peak = rva->peakVolume();
        if (peak.bitsRepresentingPeak > 0 && peak.bitsRepresentingPeak <= 32 && !peak.peakVolume.isEmpty()) {
            // The peak is a big-endian integer scaled so that its top bit stands for 1.0. With 16
            // bits, the bytes 40 00 (hex) give 16384 / 32768, written "0.500000". At most four
            // bytes are taken, in line with the limit of 32 bits.
            unsigned long long v = 0;
            for (unsigned i = 0; i < peak.peakVolume.size() && i < 4; ++i)
                v = v << 8 | static_cast<unsigned char>(peak.peakVolume[i]);
            std::snprintf(buf, sizeof buf, "%.6f",
                          static_cast<double>(v) / static_cast<double>(1ull << (peak.bitsRepresentingPeak - 1)));
            out.add(("replaygain_" + std::string(kind) + "_peak").c_str(), std::string(buf));
        }
        // The first frame that matches the kind is the only one used.
        return;
    }
}

// Announces the tags found, then gives the text fields, ReplayGain and at most one picture.
// Returns the number of tags, not of fields.
int read_tags(TagLib::MPEG::File& file, Fields& out) {
    if (!file.isOpen()) return 0;
    int tags = 0;
    TagLib::PropertyMap id3v2_properties, ape_properties;
    bool has_id3v2 = false, has_ape = false;
    if (file.hasID3v2Tag()) {
        TagLib::ID3v2::Tag* t = file.ID3v2Tag();
        out.add("tag", "ID3v2." + std::to_string(t->header()->majorVersion()));
        id3v2_properties = t->properties();
        has_id3v2 = true;
        ++tags;
    }
    if (file.hasAPETag()) {
        out.add("tag", std::string("APE"));
        ape_properties = file.APETag()->properties();
        has_ape = true;
        ++tags;
    }
    if (file.hasID3v1Tag()) {
        out.add("tag", std::string("ID3v1"));
        ++tags;
    }
    if (tags == 0) return 0;

    // ID3v2 first, then APE, then ID3v1, field by field.
    const TagLib::Tag* tag = file.tag();
    // TagLib's combined tag does this merging itself; the property maps below serve the fields it
    // has no accessor for.
    if (tag) {
        out.add("title", tag->title());
        out.add("artist", tag->artist());
        out.add("album", tag->album());
        out.add("track", tag->track());
        out.add("year", tag->year());
        out.add("genre", tag->genre());
    }
    // A null pointer makes first_property skip the tag that is not there.
    const TagLib::PropertyMap* v2 = has_id3v2 ? &id3v2_properties : nullptr;
    const TagLib::PropertyMap* ape = has_ape ? &ape_properties : nullptr;
    // ffmpeg writes its comment as a TXXX frame named "comment".
    if (tag) out.add("comment", tag->comment().isEmpty() ? first_property({v2, ape}, "COMMENT") : tag->comment());
    out.add("album_artist", first_property({v2, ape}, "ALBUMARTIST"));
    unsigned number = 0, total = 0;
    // Only the total is used from this call, since the track number has already gone out above;
    // the next call overwrites both variables.
    split_count(first_property({v2, ape}, "TRACKNUMBER"), number, total);
    out.add("track_total", total);
    split_count(first_property({v2, ape}, "DISCNUMBER"), number, total);
    out.add("disc", number);
    out.add("disc_total", total);
    out.add("date", first_property({v2, ape}, "DATE"));
    for (const char* key : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                            "REPLAYGAIN_ALBUM_PEAK"}) {
        std::string name = key;
        // Lowercases the ASCII letters by hand, independent of the locale: "REPLAYGAIN_TRACK_GAIN"
        // becomes the key "replaygain_track_gain".
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        out.add(name.c_str(), first_property({v2, ape}, key));
    }
    if (has_id3v2) {
        add_rva2(*file.ID3v2Tag(), "track", id3v2_properties, out);
        add_rva2(*file.ID3v2Tag(), "album", id3v2_properties, out);
    }

    // The first picture, a front cover rather than any other.
    bool pictured = false;
    if (has_id3v2) {
        const TagLib::ID3v2::FrameList& frames = file.ID3v2Tag()->frameListMap()["APIC"];
        const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
        for (const TagLib::ID3v2::Frame* f : frames) {
            const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(f);
            if (!picture) continue;
            // The first picture stands until a front cover turns up, and a front cover is never
            // replaced. With the types back, front, front, the second is chosen.
            if (!chosen || (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover &&
                            chosen->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover))
                chosen = picture;
        }
        if (chosen) {
            out.add("picture_type", std::string(picture_type_name(static_cast<int>(chosen->type()))));
            out.add("picture_mime", chosen->mimeType().isEmpty() ? TagLib::String("application/octet-stream")
                                                                 : chosen->mimeType());
            // Passed as a string, so an empty picture still reports the size "0", while its
            // picture_data is left out.
            out.add("picture_size", std::to_string(chosen->picture().size()));
            out.add_bytes("picture_data", chosen->picture());
            pictured = true;
        }
    }
    // APE is consulted only when ID3v2 gave no picture, so the host gets one set of picture fields
    // at most.
    if (!pictured && has_ape) {
        const TagLib::APE::ItemListMap& items = file.APETag()->itemListMap();
        for (const char* key : {"COVER ART (FRONT)", "COVER ART (BACK)", "COVER ART (OTHER)"}) {
            const auto it = items.find(key);
            // Items that hold text or a locator instead of binary data are passed over, and the
            // next name is tried.
            if (it == items.end() || it->second.type() != TagLib::APE::Item::Binary) continue;
            // The item holds a file name, a zero byte, then the picture.
            const TagLib::ByteVector value = it->second.binaryData();
            // For "a.jpg", a zero byte and the image, the zero is at index 5 and the picture
            // starts at 6. Without a zero byte the whole value is taken as the picture.
            const int zero = value.find('\0');
            const TagLib::ByteVector data = zero < 0 ? value : value.mid(static_cast<unsigned>(zero) + 1);
            out.add("picture_type", std::string(ape_picture_type(key)));
            out.add("picture_mime", std::string(sniff_mime(data)));
            out.add("picture_size", std::to_string(data.size()));
            out.add_bytes("picture_data", data);
            break;
        }
    }
    return tags;
}

}  // namespace

// Entry point that the library looks up by name. A missing source or callback, or a negative size,
// counts as no tags. If an exception cuts the reading short the result is 0, though fields sent
// before it have already reached the callback.
QUAVER_C_API int quaver_tag_module_read(const QuaverTagSource* source, QuaverTagField field, void* context) {
    if (!source || !source->read_at || !field || source->size < 0) return 0;
    try {
        Fields out(field, context);
        // Declared before the file, so it is destroyed after it: TagLib keeps only the pointer and
        // does not own the stream.
        SourceStream stream(*source);
        // The false turns off TagLib's reading of the audio properties, since only the tags are
        // wanted.
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        return read_tags(file, out);
    } catch (...) {
        return 0;
    }
}
