// SPDX-License-Identifier: MIT
// quaver-tags.so: the tags of an MP3 file (ID3v1, ID3v2.2 to 2.4, APE) as
// read by TagLib, handed out field by field through the C interface of
// cli/tag_module.h. A tag that TagLib cannot make sense of is left out; no
// exception leaves the module.

#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tpropertymap.h>

#include <array>
#include <string>

#include "cli/tag_module.h"
#include "quaver/export.h"

namespace {

// The picture types of ID3v2's APIC frame, by number.
constexpr std::array<const char*, 21> kPictureTypes = {
    "other",           "file icon",       "other file icon",  "front cover",     "back cover",
    "leaflet page",    "media",           "lead artist",      "artist",          "conductor",
    "band",            "composer",        "lyricist",         "recording location",
    "during recording", "during performance", "movie screen capture", "bright coloured fish",
    "illustration",    "band logo",       "publisher logo"};

// The numbers 0 to 20 index the table; a negative or larger one from a file becomes "other"
// instead of reading past its end.
const char* picture_type_name(int type) {
    return type >= 0 && static_cast<std::size_t>(type) < kPictureTypes.size() ? kPictureTypes[type] : "other";
}

// APE keeps a picture's type only in the item's name.
const char* ape_picture_type(const std::string& key) {
    // The comparison is exact, so it relies on the upper-case keys that read_tags() looks items up
    // by.
    if (key == "COVER ART (FRONT)") return "front cover";
    if (key == "COVER ART (BACK)") return "back cover";
    return "other";
}

// APE stores no media type; the first bytes tell the usual ones.
const char* sniff_mime(const TagLib::ByteVector& data) {
    if (data.startsWith(TagLib::ByteVector("\xFF\xD8\xFF", 3))) return "image/jpeg";
    if (data.startsWith(TagLib::ByteVector("\x89PNG", 4))) return "image/png";
    if (data.startsWith("GIF8")) return "image/gif";
    // Also the answer for data too short to match, down to none at all.
    return "application/octet-stream";
}

// Passes values to the callback and drops those that say nothing: empty strings and the number 0.
// The TagLib and number overloads both end in the std::string one, the only place that calls
// field_. A literal has to be wrapped in std::string by the caller, since it converts equally well
// to either string type.
class Fields {
 public:
    Fields(QuaverTagField field, void* context) : field_(field), context_(context) {}
    void add(const char* key, const TagLib::String& value) {
        // The argument true asks for UTF-8, which the module's interface promises.
        if (!value.isEmpty()) add(key, value.to8Bit(true));
    }
    void add(const char* key, const std::string& value) {
        // The pointer is good only during the call, as the string is often a temporary; a receiver
        // that wants to keep the value must copy it.
        if (!value.empty()) field_(context_, key, value.c_str());
    }
    void add(const char* key, unsigned value) {
        // TagLib gives 0 for a track or year that is not set.
        if (value != 0) add(key, std::to_string(value));
    }

 private:
    QuaverTagField field_;
    void* context_;
};

// The first value of `key` among the properties of the tags, in the order given.
TagLib::String first_property(const std::initializer_list<const TagLib::PropertyMap*> maps, const char* key) {
    for (const TagLib::PropertyMap* map : maps) {
        // The caller passes null for a tag the file lacks.
        if (!map) continue;
        const auto it = map->find(key);
        // A key with an empty list counts as missing, so the next map gets its turn and front() is
        // never called on an empty list.
        if (it != map->end() && !it->second.isEmpty()) return it->second.front();
    }
    return {};
}

int read_tags(TagLib::MPEG::File& file, Fields& out) {
    if (!file.isOpen()) return 0;
    int tags = 0;
    TagLib::PropertyMap id3v2_properties, ape_properties;
    bool has_id3v2 = false, has_ape = false;
    // The has... test comes first because TagLib may return a tag object even when the file holds
    // no such tag.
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
    // Without a tag there is nothing to describe, so no further field is given.
    if (tags == 0) return 0;

    // ID3v2 first, then APE, then ID3v1, field by field.
    const TagLib::Tag* tag = file.tag();
    if (tag) {
        out.add("title", tag->title());
        out.add("artist", tag->artist());
        out.add("album", tag->album());
        out.add("track", tag->track());
        out.add("year", tag->year());
        out.add("genre", tag->genre());
        out.add("comment", tag->comment());
    }
    // The order in the list below makes an ID3v2 gain win over an APE one, each key on its own: a
    // track gain may come from one tag and an album gain from the other.
    const TagLib::PropertyMap* v2 = has_id3v2 ? &id3v2_properties : nullptr;
    const TagLib::PropertyMap* ape = has_ape ? &ape_properties : nullptr;
    for (const char* key : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                            "REPLAYGAIN_ALBUM_PEAK"}) {
        std::string name = key;
        // Lowers the ASCII letters without regard to the locale and leaves '_' as it is, so
        // "REPLAYGAIN_TRACK_GAIN" is given as "replaygain_track_gain".
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        out.add(name.c_str(), first_property({v2, ape}, key));
    }

    // The first picture, a front cover rather than any other.
    bool pictured = false;
    if (has_id3v2) {
        const TagLib::ID3v2::FrameList& frames = file.ID3v2Tag()->frameListMap()["APIC"];
        const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
        for (const TagLib::ID3v2::Frame* f : frames) {
            // The cast gives null for a frame that TagLib did not build as a picture, and such a
            // frame is passed over.
            const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(f);
            if (!picture) continue;
            // The first picture is held until a front cover replaces it, and then nothing does.
            // With the types other, front cover, front cover, the second frame is chosen.
            if (!chosen || (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover &&
                            chosen->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover))
                chosen = picture;
        }
        if (chosen) {
            out.add("picture_type", std::string(picture_type_name(static_cast<int>(chosen->type()))));
            // Fields would drop an empty type, so a general one stands in and the key is present
            // for each picture.
            out.add("picture_mime", chosen->mimeType().isEmpty() ? TagLib::String("application/octet-stream")
                                                                 : chosen->mimeType());
            // Given as a string on purpose: the number overload would drop a size of 0.
            out.add("picture_size", std::to_string(chosen->picture().size()));
            pictured = true;
        }
    }
    // APE pictures count only when ID3v2 gave none, so at most one picture is described.
    if (!pictured && has_ape) {
        const TagLib::APE::ItemListMap& items = file.APETag()->itemListMap();
        // The order is the preference: the first key with a binary item ends the loop.
        for (const char* key : {"COVER ART (FRONT)", "COVER ART (BACK)", "COVER ART (OTHER)"}) {
            const auto it = items.find(key);
            if (it == items.end() || it->second.type() != TagLib::APE::Item::Binary) continue;
            // The item holds a file name, a zero byte, then the picture.
            const TagLib::ByteVector value = it->second.binaryData();
            // find() gives -1 when there is no zero byte, and then the whole value is taken as the
            // picture. After the name "cover.jpg" the zero is at 9 and the picture starts at 10.
            const int zero = value.find('\0');
            const TagLib::ByteVector data = zero < 0 ? value : value.mid(static_cast<unsigned>(zero) + 1);
            out.add("picture_type", std::string(ape_picture_type(key)));
            out.add("picture_mime", std::string(sniff_mime(data)));
            out.add("picture_size", std::to_string(data.size()));
            break;
        }
    }
    return tags;
}

}  // namespace

QUAVER_C_API int quaver_read_tags(const char* path, QuaverTagField field, void* context) {
    // `context` may be null, as it is only handed back to the callback.
    if (!path || !field) return 0;
    try {
        Fields out(field, context);
        // The false skips reading the audio properties, which are not needed for tags.
        TagLib::MPEG::File file(path, false);
        return read_tags(file, out);
    } catch (...) {
        // Fields given before the exception stay with the receiver, although the count returned is
        // 0.
        return 0;
    }
}

QUAVER_C_API int quaver_read_tags_memory(const void* bytes, unsigned long size, QuaverTagField field,
                                         void* context) {
    // TagLib takes the length as an unsigned int; without this limit a size of 0x100000010 would
    // be cut to 16.
    if (!bytes || !field || size > 0xFFFFFFFFul) return 0;
    try {
        Fields out(field, context);
        // Declared before the file that reads from it, so it is destroyed after it.
        TagLib::ByteVectorStream stream(
            TagLib::ByteVector(static_cast<const char*>(bytes), static_cast<unsigned>(size)));
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        return read_tags(file, out);
    } catch (...) {
        return 0;
    }
}
