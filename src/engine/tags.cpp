// SPDX-License-Identifier: MIT
#include "engine/tags.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "stream/ibitstream.h"
#include "tags/tag_module.h"

namespace quaver::engine {

namespace {

#if QUAVER_WITH_TAGLIB
// The module's folder is found from the library's own place, so that a build
// tree (the module beside libquaver.so) and an install (in the library's
// private folder) work alike, whatever program loaded the library.
QuaverReadTags module_reader() {
    static const QuaverReadTags reader = [] {
        Dl_info self{};
        if (::dladdr(reinterpret_cast<void*>(&module_reader), &self) == 0 || !self.dli_fname)
            return QuaverReadTags{};
        std::string folder = self.dli_fname;
        const auto slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : folder.substr(0, slash);
        for (const char* name : {QUAVER_TAGS_MODULE, QUAVER_TAGS_MODULE_INSTALLED}) {
            // Kept for the life of the process: the fields' strings are copied, but
            // TagLib's statics must outlive every reader.
            if (void* module = ::dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL))
                return reinterpret_cast<QuaverReadTags>(::dlsym(module, QUAVER_READ_TAGS_SYMBOL));
        }
        return QuaverReadTags{};
    }();
    return reader;
}

struct Collect {
    std::vector<TagField>* out;
    bool failed = false;
};

void collect(void* context, const char* key, const char* value, std::size_t size) {
    auto* c = static_cast<Collect*>(context);
    if (c->failed) return;
    try {
        c->out->push_back({key, std::string(value, size)});
    } catch (const std::bad_alloc&) {
        c->failed = true;
    }
}
#endif

TagRead run(const QuaverTagSource& source, std::vector<TagField>& out) {
    out.clear();
#if QUAVER_WITH_TAGLIB
    try {
        const QuaverReadTags reader = module_reader();
        if (!reader) return TagRead::no_reader;
        Collect c{&out};
        reader(&source, collect, &c);
        if (!c.failed) return TagRead::read;
    } catch (const std::bad_alloc&) {
        // Finding the module (its path) ran out of memory.
    }
    out.clear();
    return TagRead::out_of_memory;
#else
    (void)source;
    return TagRead::no_reader;
#endif
}

std::int64_t file_read_at(void* user, std::int64_t offset, void* buffer, std::size_t n) {
    auto& file = *static_cast<platform::File*>(user);
    if (file.seek(offset, platform::SeekOrigin::Begin) != offset) return -1;
    return file.read(buffer, n);
}

struct Bytes {
    const unsigned char* data;
    std::size_t size;
};

std::int64_t bytes_read_at(void* user, std::int64_t offset, void* buffer, std::size_t n) {
    const auto& b = *static_cast<const Bytes*>(user);
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= b.size) return 0;
    const std::size_t left = b.size - static_cast<std::size_t>(offset);
    const std::size_t take = n < left ? n : left;
    std::memcpy(buffer, b.data + offset, take);
    return static_cast<std::int64_t>(take);
}

// A tag's text as a number: "-6.20 dB" -> -6.2.
bool to_number(const std::string& text, float& value) {
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end == text.c_str()) return false;
    value = v;
    return true;
}

std::uint32_t to_count(const std::string& text) {
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    return v > UINT32_MAX ? 0 : static_cast<std::uint32_t>(v);
}

}  // namespace

TagRead read_tags(platform::File& file, std::vector<TagField>& out) noexcept {
    const std::int64_t at = file.tell();
    const QuaverTagSource source{file_read_at, file.size(), &file};
    const TagRead result = run(source, out);
    // A host's seek that failed on the way leaves its bytes sound: the
    // decoding goes on from where it stood.
    if (file.seek(at, platform::SeekOrigin::Begin) != at && file.forgive_seek_failure())
        file.seek(at, platform::SeekOrigin::Begin);
    return result;
}

TagRead read_tags(const unsigned char* data, std::size_t size, std::vector<TagField>& out) noexcept {
    Bytes bytes{data, data ? size : 0};
    const QuaverTagSource source{bytes_read_at, static_cast<std::int64_t>(bytes.size), &bytes};
    return run(source, out);
}

std::vector<unsigned char> leading_id3v2(platform::File& file, std::uint64_t longest) {
    std::vector<unsigned char> tag;
    const std::int64_t at = file.tell();
    unsigned char head[10] = {};
    // The whole tag stays in the source's window until it is read back.
    file.hold(at);
    const std::uint64_t length = file.read(head, sizeof head) == sizeof head ? id3v2_tag_length(head) : 0;
    if (length != 0 && length <= longest && file.seek(at, platform::SeekOrigin::Begin) == at) {
        tag.resize(static_cast<std::size_t>(length));
        const std::int64_t got = file.read(tag.data(), tag.size());
        tag.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    file.seek(at, platform::SeekOrigin::Begin);
    file.hold(-1);
    return tag;
}

void to_tags(const std::vector<TagField>& fields, Tags& out) {
    out = Tags{};
    for (const TagField& f : fields) {
        const std::string& k = f.key;
        const std::string& v = f.value;
        if (k == "tag") out.kinds += (out.kinds.empty() ? "" : ", ") + v;
        else if (k == "title") out.title = v;
        else if (k == "artist") out.artist = v;
        else if (k == "album") out.album = v;
        else if (k == "album_artist") out.album_artist = v;
        else if (k == "genre") out.genre = v;
        else if (k == "comment") out.comment = v;
        else if (k == "date") out.date = v;
        else if (k == "year") out.year = to_count(v);
        else if (k == "track") out.track = to_count(v);
        else if (k == "track_total") out.track_total = to_count(v);
        else if (k == "disc") out.disc = to_count(v);
        else if (k == "disc_total") out.disc_total = to_count(v);
        else if (k == "replaygain_track_gain") out.has_track_gain = to_number(v, out.track_gain_db);
        else if (k == "replaygain_track_peak") out.has_track_peak = to_number(v, out.track_peak);
        else if (k == "replaygain_album_gain") out.has_album_gain = to_number(v, out.album_gain_db);
        else if (k == "replaygain_album_peak") out.has_album_peak = to_number(v, out.album_peak);
        else if (k == "picture_type") out.cover_type = v;
        else if (k == "picture_mime") out.cover_mime = v;
        else if (k == "picture_data") out.cover.assign(v.begin(), v.end());
    }
    // A tag without a date of its own (ID3v1, ID3v2.3's year) has its year.
    if (out.date.empty() && out.year != 0) out.date = std::to_string(out.year);
}

}  // namespace quaver::engine
