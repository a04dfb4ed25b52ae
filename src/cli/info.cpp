// quaver info: describes MP3 and RIFF WAVE files, as text or as one JSON
// object per line.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/files.h"
#include "cli/messages.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/wave_format.h"
#include "stream/args.h"

namespace {

void print_info_usage(std::FILE* out) {
    std::fputs(
        "Usage: quaver info [--json] FILE...\n"
        "\n"
        "Describes each MP3 file (version, layer, mode, sample rate, bit rate, frame size,\n"
        "duration, CD sectors, PCM format) or RIFF WAVE file (format and data length).\n"
        "\n"
        "  --json       one JSON object per line\n"
        "  -h, --help   show this help\n",
        out);
}

std::string json_string(const char* s) {
    std::string out = "\"";
    for (const char* p = s ? s : ""; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

const char* or_unknown(const char* s) { return s ? s : "unknown"; }

const char* wave_error_text(int code) {
    switch (code) {
        case 9: return "cannot open the file";
        case 210: return "not a RIFF WAVE file";
        case 211: return "no usable \"fmt \" or \"data\" chunk";
        default: return "unreadable WAVE file";
    }
}

const char* format_tag_name(unsigned tag) {
    switch (tag) {
        case WAVE_FORMAT_PCM: return " (PCM)";
        case 0x0003: return " (IEEE float)";
        case 0x0050: return " (MPEG audio)";
        case 0x0055: return " (MPEG Layer III)";
        case 0xFFFE: return " (extensible)";
        default: return "";
    }
}

bool describe_wave(const char* path, bool json) {
    WAVE_Args block(nullptr);
    pcmwaveformat_tag format{};
    std::uint32_t data_length = 0;
    const int code = block.OpenWaveFile(path, &format, data_length, block.SourceFile);
    if (code != 0) {
        std::fprintf(stderr, "quaver: %s: %s (error %d)\n", path, wave_error_text(code), code);
        return false;
    }
    if (json) {
        std::printf(
            "{\"file\":%s,\"format_tag\":%u,\"channels\":%u,\"sample_rate\":%u,"
            "\"bits_per_sample\":%u,\"data_length\":%u}\n",
            json_string(path).c_str(), format.wFormatTag, format.nChannels, format.nSamplesPerSec,
            format.wBitsPerSample, data_length);
    } else {
        std::printf("%s\n", path);
        std::printf("  type          RIFF WAVE\n");
        std::printf("  format tag    %u%s\n", format.wFormatTag, format_tag_name(format.wFormatTag));
        std::printf("  channels      %u\n", format.nChannels);
        std::printf("  sample rate   %u Hz\n", format.nSamplesPerSec);
        std::printf("  bits/sample   %u\n", format.wBitsPerSample);
        std::printf("  bytes/second  %u\n", format.nAvgBytesPerSec);
        std::printf("  block align   %u\n", format.nBlockAlign);
        std::printf("  data length   %u bytes\n", data_length);
    }
    return true;
}

bool describe_mp3(const char* path, bool json) {
    MPEG_Args block(path, nullptr);
    const CHeader* h = block.Header.get();
    if (!h || !h->synced) return false;  // the block has told why

    pcmwaveformat_tag format{};
    block.GetHeaderInfo(&format);
    const std::uint32_t duration = block.GetDuration();
    const std::int32_t frame_size = h->frame_size;
    const std::uint32_t rate = format.nSamplesPerSec;
    const char* version = h->version_string();
    const char* layer = h->layer_string();
    const char* mode = h->mode_string();
    const char* bitrate = h->bitrate_string();
    const char* rate_text = h->sample_frequency_string();
    // Last: counting sectors walks the stream on from the first frame.
    const std::uint32_t sectors = block.GetNumberOfSectors();

    if (json) {
        std::printf(
            "{\"file\":%s,\"version\":%s,\"layer\":%s,\"mode\":%s,\"sample_rate\":%u,"
            "\"bitrate\":%s,\"frame_size\":%d,\"channels\":%u,\"duration_s\":%u,\"sectors\":%u}\n",
            json_string(path).c_str(), json_string(or_unknown(version)).c_str(),
            layer ? layer : "null", json_string(or_unknown(mode)).c_str(), rate,
            json_string(or_unknown(bitrate)).c_str(), frame_size, format.nChannels, duration,
            sectors);
    } else {
        std::printf("%s\n", path);
        std::printf("  version       %s\n", or_unknown(version));
        std::printf("  layer         %s\n", or_unknown(layer));
        std::printf("  mode          %s\n", or_unknown(mode));
        std::printf("  sample rate   %s (%u Hz)\n", or_unknown(rate_text), rate);
        std::printf("  bit rate      %s\n", or_unknown(bitrate));
        std::printf("  frame size    %d bytes after the header\n", frame_size);
        std::printf("  duration      %u s\n", duration);
        std::printf("  CD sectors    %u\n", sectors);
        std::printf("  PCM           %u channel%s, %u Hz, %u bits, %u bytes/s\n", format.nChannels,
                    format.nChannels == 1 ? "" : "s", rate, format.wBitsPerSample,
                    format.nAvgBytesPerSec);
    }
    return true;
}

}  // namespace

int run_info(int argc, char** argv) {
    bool json = false;
    std::vector<const char*> files;
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (!options_done && std::strcmp(a, "--") == 0) {
            options_done = true;
        } else if (!options_done && std::strcmp(a, "--json") == 0) {
            json = true;
        } else if (!options_done && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
            print_info_usage(stdout);
            return 0;
        } else if (!options_done && a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "quaver info: unknown option '%s'\n\n", a);
            print_info_usage(stderr);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        print_info_usage(stderr);
        return 2;
    }

    quaver::cli::MessageLines lines("quaver: ");
    auto previous = quaver::platform::set_message_box_presenter(
        [&lines](const char* text, const char* caption, unsigned) {
            std::fprintf(stderr, "%s\n", lines.line(text, caption).c_str());
            std::fflush(stderr);
            return static_cast<int>(quaver::platform::IDOK);
        });

    int failures = 0;
    for (const char* path : files) {
        lines.set_file(path);
        const bool ok = quaver::cli::has_wave_magic(path) ? describe_wave(path, json) : describe_mp3(path, json);
        std::fflush(stdout);
        if (!ok) ++failures;
    }
    quaver::platform::set_message_box_presenter(previous);
    return failures == 0 ? 0 : 1;
}
