// SPDX-License-Identifier: MIT
/* handle_pcm [--f32] [--gapless] IN.mp3 OUT.raw: writes the file's PCM with
   the handle interface. The file is read the way a host with its own input
   would give it: read, seek and tell functions over a stdio FILE. The
   length the handle states beforehand is compared with what it delivers
   (a stream cut in the middle delivers a little less). A stream that goes
   on in another format is written up to the change, which is told, and
   ends with status 1.

   Built against an installed Quaver, with pkg-config:
     cc handle_pcm.c $(pkg-config --cflags --libs quaver)
   or with CMake: find_package(Quaver) and link Quaver::quaver. */

#include <quaver/handle.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

static int64_t file_read(void* user, void* buffer, size_t bytes) {
    size_t n = fread(buffer, 1, bytes, (FILE*)user);
    return n == 0 && ferror((FILE*)user) ? -1 : (int64_t)n;
}

static int64_t file_seek(void* user, int64_t offset, int whence) {
    return fseek((FILE*)user, (long)offset, whence) == 0 ? 0 : -1;
}

static int64_t file_tell(void* user) { return (int64_t)ftell((FILE*)user); }

int main(int argc, char** argv) {
    static unsigned char buffer[10000]; /* any size; this one is no whole number of frames */
    quaver_options options;
    quaver_io io;
    quaver_decoder* decoder = NULL;
    quaver_format_info format;
    int64_t length;
    uint64_t frames = 0;
    size_t done;
    FILE* in;
    FILE* out;
    int arg = 1, code, status = 0;

    memset(&options, 0, sizeof options);
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (strcmp(argv[arg], "--f32") == 0) {
            options.sample_format = QUAVER_F32;
        } else if (strcmp(argv[arg], "--gapless") == 0) {
            options.gapless = 1;
        } else {
            break;
        }
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: handle_pcm [--f32] [--gapless] IN.mp3 OUT.raw\n");
        return 2;
    }
    in = fopen(argv[arg], "rb");
    if (in == NULL) {
        fprintf(stderr, "handle_pcm: %s: %s\n", argv[arg], strerror(errno));
        return 1;
    }
    io.read = file_read;
    io.seek = file_seek;
    io.tell = file_tell;
    io.user = in;
    code = quaver_open_io(&decoder, &io, &options);
    if (code != QUAVER_OK) {
        fprintf(stderr, "handle_pcm: %s: %s\n", argv[arg], quaver_strerror(code));
        fclose(in);
        return 1;
    }
    quaver_format(decoder, &format);
    quaver_length(decoder, &length);
    fprintf(stderr, "quaver %s: %u Hz, %u channel(s), %s, %lld sample frames\n", quaver_version(),
            (unsigned)format.sample_rate, (unsigned)format.channels,
            format.sample_format == QUAVER_F32 ? "f32le" : "s16le", (long long)length);

    out = fopen(argv[arg + 1], "wb");
    if (out == NULL) {
        fprintf(stderr, "handle_pcm: %s: %s\n", argv[arg + 1], strerror(errno));
        quaver_close(decoder);
        fclose(in);
        return 1;
    }
    /* A read gives fewer bytes than asked for where the stream ends, and
       also where it goes on in another format (files joined end to end):
       only a read that gives nothing is the end. */
    do {
        code = quaver_read(decoder, buffer, sizeof buffer, &done);
        if (done > 0 && fwrite(buffer, 1, done, out) != done) {
            fprintf(stderr, "handle_pcm: %s: %s\n", argv[arg + 1], strerror(errno));
            status = 1;
            break;
        }
        frames += done;
    } while (code == QUAVER_OK && done > 0);
    if (code == QUAVER_NEW_FORMAT) {
        /* Raw PCM holds one format: what follows is not written. */
        quaver_format_info next;
        quaver_format(decoder, &next);
        fprintf(stderr,
                "handle_pcm: %s: changes to %u Hz, %u channel(s) after %llu sample frames:"
                " the rest is not written\n",
                argv[arg], (unsigned)next.sample_rate, (unsigned)next.channels,
                (unsigned long long)(frames / format.bytes_per_frame));
        status = 1;
    } else if (code != QUAVER_OK) {
        fprintf(stderr, "handle_pcm: %s: %s\n", argv[arg], quaver_strerror(code));
        status = 1;
    }
    frames /= format.bytes_per_frame;
    if (status == 0 && length >= 0 && (uint64_t)length != frames) {
        fprintf(stderr, "handle_pcm: note: %lld sample frames stated, %llu delivered\n", (long long)length,
                (unsigned long long)frames);
    }
    quaver_close(decoder);
    fclose(in);
    if (fclose(out) != 0) status = 1;
    return status;
}
