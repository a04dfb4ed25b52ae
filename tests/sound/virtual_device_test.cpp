// SPDX-License-Identifier: MIT
// Playing through ALSA into the paced virtual device (scripts/virtual-sound.sh):
// what its monitor records is the decoded PCM, sample for sample.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

// Records the null sink's monitor to a file until stopped.
class Recorder {
 public:
    explicit Recorder(const std::string& path) {
        std::vector<std::string> args = {"parec", "--device=quaver_null.monitor", "--raw", "--format=s16le",
                                         "--rate=44100", "--channels=2"};
        std::vector<char*> argv;
        // argv borrows pointers into the strings of args, so args must stay unchanged and alive
        // until the spawn call has returned.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the file. O_TRUNC drops what an earlier run left
        // there, which would otherwise count as recorded bytes.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed spawn leaves pid_ at -1, so running() reports it and stop() has no process to
        // signal.
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Recorder() { stop(); }
    bool running() const { return pid_ > 0; }
    // Waits for the child after SIGTERM, so the file no longer grows once this returns. Resetting
    // pid_ makes the destructor's second call do nothing instead of signalling a process id that
    // may have been reused.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

 private:
    pid_t pid_ = -1;
};

// Reads little-endian 16-bit samples from byte offset from on; an odd last byte is dropped.
std::vector<std::int16_t> samples(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    std::vector<std::int16_t> s;
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2) s.push_back(static_cast<std::int16_t>(le16(bytes, i)));
    return s;
}

TEST(VirtualDevice, MonitorRecordsTheDecodedPcmSampleForSample) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "the virtual sound device is not running: eval \"$(scripts/virtual-sound.sh start)\"";
    const std::string dir = scratch_dir();
    const std::string mp3 = data_path("l3_44k_js_128_cbr.mp3");  // 44.1 kHz, two channels
    const CliResult decoded = run_quaver({"decode", "-q", mp3, "-o", dir + "/decoded.wav"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const auto pcm = samples(read_file(dir + "/decoded.wav"), 46);

    const std::string monitor = dir + "/monitor.raw";
    Recorder recorder(monitor);
    ASSERT_TRUE(recorder.running()) << "parec (pulseaudio-utils) is missing";
    // The recording has begun once the keep-alive stream's silence arrives.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(monitor).size() < 8820 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(read_file(monitor).size(), 8820u) << "the monitor records nothing";
    const CliResult played = run_quaver({"play", mp3, "--device", "default"});
    ASSERT_EQ(played.status, 0) << played.err;

    // Aligned on the first sample frame that is not silence.
    auto first_sound = [](const std::vector<std::int16_t>& s) {
        std::size_t i = 0;
        while (i < s.size() && s[i] == 0) ++i;
        return i & ~std::size_t{1};
    };
    const std::size_t at_pcm = first_sound(pcm);
    ASSERT_LT(at_pcm, pcm.size());
    // The play ends with its last sample: the monitor may still be a
    // moment behind, so its recording is read until it holds all of it.
    std::vector<std::int16_t> recorded;
    std::size_t at_rec = 0;
    auto holds_all = [&] {
        recorded = samples(read_file(monitor));
        at_rec = first_sound(recorded);
        return at_rec < recorded.size() && at_rec + (pcm.size() - at_pcm) <= recorded.size();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds_all() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    recorder.stop();
    ASSERT_TRUE(holds_all()) << "the recording ends early";
    std::size_t mismatches = 0;
    for (std::size_t i = at_pcm; i < pcm.size(); ++i)
        if (recorded[at_rec + i - at_pcm] != pcm[i]) ++mismatches;
    EXPECT_EQ(mismatches, 0u) << "of " << pcm.size() - at_pcm << " samples";
}

}  // namespace
}  // namespace quaver::test
