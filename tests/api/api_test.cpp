// SPDX-License-Identifier: MIT
// libquaver.so as a program outside the project sees it: this test links only
// the shared library and includes only the headers that are installed.

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/engine_view.h"
#include "api/handle_c.h"
#include "quaver/handle.h"
#include "quaver/decoder.h"
#include "quaver/quaver.h"
#include "platform/sync.h"
#include "stream/args.h"
#include "support/message_boxes.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

// Names of C functions are not mangled, so __cxa_demangle reports an error for them and the name
// comes back as it was. The demangled text is allocated with malloc, hence std::free as the
// deleter.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                 std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// The version node of the API; symbols of any other node are listed with
// " @NODE" after their name.
constexpr const char* kApiVersion = "QUAVER_1";

// Names of the version nodes a shared object defines, by index.
std::map<unsigned, std::string> version_names(const std::vector<std::uint8_t>& file,
                                              const Elf64_Shdr* sections, unsigned count) {
    std::map<unsigned, std::string> names;
    for (unsigned i = 0; i < count; ++i) {
        const Elf64_Shdr& verdef = sections[i];
        // For a section of version definitions sh_link is the index of its string table and
        // sh_info the number of definitions. The index is checked here because it is used on the
        // next line.
        if (verdef.sh_type != SHT_GNU_verdef || verdef.sh_link >= count) continue;
        const Elf64_Shdr& strtab = sections[verdef.sh_link];
        std::uint64_t at = verdef.sh_offset;
        // The definitions form a chain: vd_next is the distance in bytes from one record to the
        // next, and 0 marks the last. The count and the file size bound the walk as well, so a
        // wrong distance cannot make it endless.
        for (unsigned n = 0; n < verdef.sh_info && at + sizeof(Elf64_Verdef) <= file.size(); ++n) {
            const auto* def = reinterpret_cast<const Elf64_Verdef*>(file.data() + at);
            // The first auxiliary record holds the node's own name; further ones would name the
            // nodes it inherits from and are not read. The result is keyed by vd_ndx, the number
            // that the symbols' version entries refer to.
            const std::uint64_t aux = at + def->vd_aux;
            if (aux + sizeof(Elf64_Verdaux) <= file.size()) {
                const auto* name = reinterpret_cast<const Elf64_Verdaux*>(file.data() + aux);
                if (strtab.sh_offset + name->vda_name < file.size())
                    names[def->vd_ndx] =
                        reinterpret_cast<const char*>(file.data() + strtab.sh_offset + name->vda_name);
            }
            if (def->vd_next == 0) break;
            at += def->vd_next;
        }
    }
    return names;
}

// The symbols a shared object defines for others: its dynamic symbol table
// without undefined, local and hidden entries, demangled, each with the
// version node it belongs to unless that is the API's.
std::set<std::string> exported_symbols(const std::string& path) {
    const std::vector<std::uint8_t> file = read_file(path);
    std::set<std::string> names;
    // The size is checked before the header is read through a pointer into the bytes. Failures are
    // recorded with ADD_FAILURE, which lets the function still return a set; the ASSERT macros
    // need a function returning void.
    if (file.size() < sizeof(Elf64_Ehdr)) {
        ADD_FAILURE() << path << ": not an ELF file";
        return names;
    }
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
        eh->e_shoff + std::uint64_t{eh->e_shnum} * sizeof(Elf64_Shdr) > file.size()) {
        ADD_FAILURE() << path << ": not a 64-bit ELF file";
        return names;
    }
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
    const std::map<unsigned, std::string> versions = version_names(file, sections, eh->e_shnum);
    // The version table runs parallel to the dynamic symbol table, with one 16-bit entry for each
    // symbol at the same index. It is looked up in a pass of its own, so the order of the sections
    // in the file does not matter. Without such a table versym_count stays 0 and names get no
    // suffix.
    const std::uint16_t* versym = nullptr;
    std::size_t versym_count = 0;
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
        if (sections[i].sh_type == SHT_GNU_versym && sections[i].sh_offset + sections[i].sh_size <= file.size()) {
            versym = reinterpret_cast<const std::uint16_t*>(file.data() + sections[i].sh_offset);
            versym_count = sections[i].sh_size / sizeof(std::uint16_t);
        }
    }
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
        const Elf64_Shdr& symtab = sections[i];
        if (symtab.sh_type != SHT_DYNSYM || symtab.sh_link >= eh->e_shnum) continue;
        const Elf64_Shdr& strtab = sections[symtab.sh_link];
        if (symtab.sh_offset + symtab.sh_size > file.size() ||
            strtab.sh_offset + strtab.sh_size > file.size()) {
            ADD_FAILURE() << path << ": symbol table outside the file";
            return names;
        }
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + symtab.sh_offset);
        const std::size_t count = symtab.sh_size / sizeof(Elf64_Sym);
        const char* strings = reinterpret_cast<const char*>(file.data() + strtab.sh_offset);
        // Entry 0 of an ELF symbol table is reserved and names nothing, so counting starts at 1.
        for (std::size_t k = 1; k < count; ++k) {
            const Elf64_Sym& s = syms[k];
            const unsigned bind = ELF64_ST_BIND(s.st_info);
            if (s.st_shndx == SHN_UNDEF || bind == STB_LOCAL) continue;
            if (ELF64_ST_VISIBILITY(s.st_other) == STV_HIDDEN) continue;
            if (s.st_name >= strtab.sh_size) continue;
            std::string name = demangle(strings + s.st_name);
            if (k < versym_count) {
                // The top bit of a version entry is a flag that marks a non-default version; the
                // other 15 bits are the node's index. An entry of 0x8002 therefore looks up node
                // 2.
                const auto node = versions.find(versym[k] & 0x7FFFu);
                // Index 1 is the file's own name: an unversioned symbol.
                if (node != versions.end() && node->first > 1 && node->second != kApiVersion)
                    name += " @" + node->second;
            }
            // Several symbols can share one demangled name, as the complete and base variants of a
            // constructor do. The set keeps one of them, so the export list needs that line just
            // once.
            names.insert(name);
        }
    }
    return names;
}

// Lines are taken as they stand, apart from empty ones and those starting with #. Each must match
// the demangled spelling exactly, spaces and parameter types included, plus the " @NODE" suffix
// where there is one.
std::set<std::string> expected_symbols() {
    std::set<std::string> names;
    std::ifstream in(QUAVER_EXPORT_LIST);
    EXPECT_TRUE(in) << "missing " << QUAVER_EXPORT_LIST;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        names.insert(line);
    }
    return names;
}

std::string library_path() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&reinit_MPEG), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

TEST(Exports, AreExactlyTheLibrarysApi) {
    const std::string path = library_path();
    ASSERT_NE(path.find("libquaver.so"), std::string::npos) << "reinit_MPEG came from " << path;
    const std::set<std::string> got = exported_symbols(path);
    const std::set<std::string> want = expected_symbols();
    // An empty list means the file could not be read or has no entries. Stopping here avoids one
    // failure for every exported symbol.
    ASSERT_FALSE(want.empty());
    // Two one-way checks report each stray or absent name by itself, where comparing the sets
    // would give a single failure.
    for (const std::string& name : got)
        EXPECT_TRUE(want.count(name)) << "exported but not in the list: " << name;
    for (const std::string& name : want)
        EXPECT_TRUE(got.count(name)) << "listed but not exported: " << name;
}

TEST(PublicHeader, CompilesAsCAndAgreesWithTheLibrary) {
    const PublicHeaderView& c = *public_header_c_view();
    const PublicHeaderView lib = engine_view();
    for (int i = 0; i < kPublicMessages; ++i) EXPECT_EQ(c.messages[i], lib.messages[i]) << "message " << i;
    for (int i = 0; i < kPublicFunctions; ++i) {
        // The null check stands apart because two null pointers would pass the comparison below.
        // Equal addresses mean that C and C++ reach the same function under that name.
        EXPECT_NE(c.functions[i], nullptr) << "function " << i;
        EXPECT_EQ(c.functions[i], lib.functions[i]) << "function " << i;
    }
}

std::vector<std::uint8_t> decoder_pcm(const std::string& path) {
    Decoder d(path.c_str());
    // The extra byte keeps the buffer from being empty even for a length of 0; the second resize
    // then cuts it to what read returned.
    EXPECT_TRUE(d.is_open()) << path;
    std::vector<std::uint8_t> pcm(d.length() * d.format().block_align() + 1);
    pcm.resize(d.read(pcm.data(), pcm.size()));
    return pcm;
}

// A C program pulling a file's PCM gets what a quaver::Decoder reads, in
// pieces that split samples and frames and in pieces of several frames.
TEST(PublicHeader, PullingFromCGivesTheDecodersBytes) {
    BoxCatcher boxes;
    for (const char* file : {"l3_44k_js_128_cbr.mp3", "l3_24k_mono_48_crc.mp3"}) {
        const std::string path = data_path(file);
        const std::vector<std::uint8_t> expected = decoder_pcm(path);
        ASSERT_FALSE(expected.empty());
        // With 16-bit samples, a piece of 1 byte splits every sample, and 999 bytes end inside
        // one, after 499 whole samples and one byte. 8192 bytes are 4096 whole samples.
        for (const unsigned piece : {1u, 999u, 8192u}) {
            SCOPED_TRACE(std::string(file) + " in pieces of " + std::to_string(piece));
            // The room beyond the expected size lets surplus output show up as a difference
            // instead of being cut off at the end of the buffer.
            std::vector<std::uint8_t> got(expected.size() + 8192);
            int closed = 0;
            got.resize(public_header_c_pull(path.c_str(), got.data(), got.size(), piece, &closed));
            EXPECT_EQ(got, expected);
            EXPECT_EQ(closed, 1);
        }
    }
    // Nothing to open: null, no stream left open, the user told once.
    std::vector<std::uint8_t> none(16);
    // Starting from -1 shows that the call itself stores the 0 expected below, where a successful
    // pull stores 1.
    int closed = -1;
    EXPECT_EQ(public_header_c_pull((scratch_dir() + "/missing.mp3").c_str(), none.data(), none.size(), 16,
                                   &closed),
              0u);
    EXPECT_EQ(closed, 0);
    char byte = 0;
    EXPECT_EQ(GetNextBuffer(&byte, 1), 0u);
    EXPECT_FALSE(boxes.texts().empty());
}

// A C program on the handle interface, through the shared library alone,
// gets what quaver::Decoder reads with the same options, the rate among them
// (set on the handle after open), with the length stated beforehand; a file
// that is not there is an error code, not a box.
TEST(HandleInterface, DecodingFromCGivesTheDecodersBytes) {
    BoxCatcher boxes;
    // The loops give 32 combinations: two files, four sample formats, gapless on and off, and two
    // rates.
    for (const char* file : {"l3_44k_js_128_cbr.mp3", "l3_24k_mono_48_crc.mp3"}) {
        for (const int format : {QUAVER_S16, QUAVER_F32, QUAVER_S24, QUAVER_S32}) {
            for (const bool gapless : {false, true}) {
                for (const unsigned rate : {0u, 16000u}) {
                    SCOPED_TRACE(std::string(file) + " format " + std::to_string(format) + (gapless ? " gapless" : "") +
                                 " rate " + std::to_string(rate));
                    const std::string path = data_path(file);
                    DecoderOptions options;
                    // The cast relies on SampleFormat having the same values as the C constants.
                    // If they drift apart, the two sides decode to different formats and the bytes
                    // no longer match.
                    options.sample_format = static_cast<SampleFormat>(format);
                    options.gapless = gapless;
                    options.rate = rate;
                    Decoder d(options);
                    const bool opened = d.open(path.c_str());
                    std::vector<std::uint8_t> expected(d.length() * d.format().block_align() + 1);
                    // A refused open leaves expected empty, but got still has 5000 bytes of room,
                    // so any output from the C side would be noticed.
                    expected.resize(opened ? d.read(expected.data(), expected.size()) : 0);
                    std::vector<std::uint8_t> got(expected.size() + 5000);
                    int code = -1;
                    std::int64_t length = 0;
                    got.resize(handle_c_decode(path.c_str(), format, gapless ? 1 : 0, rate, got.data(), got.size(),
                                               &code, &length));
                    if (!opened) {
                        // A build without libsoxr: the same refusal.
                        ASSERT_EQ(d.error(), Decoder::Error::unsupported);
                        EXPECT_EQ(code, QUAVER_ERR_UNSUPPORTED);
                        EXPECT_TRUE(got.empty());
                        // The remaining checks compare decoded data, which a refused combination
                        // does not have.
                        continue;
                    }
                    EXPECT_EQ(code, QUAVER_OK);
                    // A negative length would turn into a huge unsigned number in this cast and
                    // fail the comparison.
                    EXPECT_EQ(static_cast<std::uint64_t>(length), d.length());
                    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print
                    // the contents of both buffers.
                    EXPECT_TRUE(got == expected);
                }
            }
        }
    }
    std::vector<std::uint8_t> none(16);
    int code = 0;
    std::int64_t length = 0;
    EXPECT_EQ(handle_c_decode((scratch_dir() + "/missing.mp3").c_str(), QUAVER_S16, 0, 0, none.data(),
                              none.size(), &code, &length),
              0u);
    EXPECT_EQ(code, QUAVER_ERR_CANNOT_OPEN);
    // This covers the whole test, refused combinations included: the handle interface reports by
    // code, while the pull functions tested above do show a box for a missing file.
    EXPECT_TRUE(boxes.texts().empty());
}

// A host that runs the worker itself, with nothing but the installed headers
// and the shared library: its WAVE file holds what a quaver::Decoder reads.
TEST(Host, RunsTheWorkerThroughTheExportedClasses) {
    const std::string input = data_path("l3_32k_js_128_crc.mp3");
    const std::string output = scratch_dir() + "/host.wav";
    BoxCatcher boxes;

    auto block = std::make_unique<MPEG_Args>(input.c_str(), output.c_str());
    // Constructing the block has already opened the input and looked for its first header, so this
    // is checked before anything else uses Header.
    ASSERT_TRUE(block->Header && block->Header->synced);
    pcmwaveformat_tag format{};
    // The format is copied into a local structure here, so it can still be compared after the
    // block is gone.
    block->GetHeaderInfo(&format);
    block->Mutex = platform::create_mutex(nullptr);
    // In this mode the worker writes to the block's destination, host.wav, which is read back
    // below. It runs on the test's own thread, so mp3Worker returns only when the conversion has
    // ended.
    block->OutputMode = 2;
    EXPECT_EQ(mp3Worker(block.get()), 0u);
    EXPECT_TRUE(block->Finished);
    block.reset();

    Decoder d(input.c_str());
    ASSERT_TRUE(d.is_open());
    EXPECT_EQ(d.format().channels, format.nChannels);
    EXPECT_EQ(d.format().sample_rate, format.nSamplesPerSec);
    const std::vector<std::uint8_t> pcm = decoder_pcm(input);

    const Wave wave = read_wave(output);
    std::vector<std::uint8_t> written;
    // The file is read back as 16-bit samples but the decoder gives bytes, so each sample is split
    // low byte first: 0x1234 becomes 34 12.
    for (const std::int16_t s : wave.pcm) put_le16(written, static_cast<std::uint16_t>(s));
    EXPECT_EQ(written, pcm);
    EXPECT_TRUE(boxes.texts().empty());
}

}  // namespace
}  // namespace quaver::test
