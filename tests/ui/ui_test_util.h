// SPDX-License-Identifier: MIT
#pragma once
// Shared pieces of the window tests: the headless user interface, a calendar
// the test moves by hand, message boxes answered by the test, a paced stand-in
// for the sound device, and ways to act on a dialog's controls.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "output/output_buffer.h"
#include "platform/calendar.h"
#include "platform/dialog.h"
#include "platform/message_box.h"
#include "platform/qt/widgets.h"
#include "res/strings.h"
#include "stream/args.h"

namespace quaver::test {

// Qt's offscreen platform whatever the environment says: no test opens a real window.
inline void open_headless_ui() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string why;
    if (!platform::open_user_interface(&why)) std::abort();
}

// Pumps the user interface until done() holds or max_ms pass; returns done().
inline bool pump_until(const std::function<bool()>& done, std::uint32_t max_ms = 10000) {
    platform::process_events(max_ms, done);
    return done();
}

// Calendar seconds under the test's control.
class ManualCalendar {
public:
    ManualCalendar() { previous_ = platform::set_calendar_source([this] { return now_.load(); }); }
    ~ManualCalendar() { platform::set_calendar_source(previous_); }
    void advance(std::int64_t s = 1) { now_ += s; }

private:
    std::atomic<std::int64_t> now_{1'000'000'000};
    platform::CalendarSource previous_;
};

// Message boxes collected and answered with `answer`, from any thread.
class Boxes {
public:
    explicit Boxes(int answer = platform::IDOK) : answer_(answer) {
        previous_ = platform::set_message_box_info_presenter([this](const platform::MessageBoxInfo& box) {
            std::lock_guard lk(lock_);
            texts_.emplace_back(box.text);
            flags_.push_back(box.flags);
            files_.emplace_back(box.file != nullptr ? box.file : "");
            return answer_.load();
        });
    }
    ~Boxes() { platform::set_message_box_info_presenter(previous_); }
    void answer(int a) { answer_ = a; }
    std::vector<std::string> texts() {
        std::lock_guard lk(lock_);
        return texts_;
    }
    std::vector<unsigned> flags() {
        std::lock_guard lk(lock_);
        return flags_;
    }
    // The file each box is about ("" for none).
    std::vector<std::string> files() {
        std::lock_guard lk(lock_);
        return files_;
    }

private:
    std::atomic<int> answer_;
    platform::MessageBoxInfoPresenter previous_;
    std::mutex lock_;
    std::vector<std::string> texts_;
    std::vector<unsigned> flags_;
    std::vector<std::string> files_;
};

inline std::string string_of(unsigned id) { return res::load_string(id); }

// Stands in for the sound device: counts frames and takes pace_ms per frame,
// so playback lasts long enough to act on while it runs.
struct PacedDevice {
    static inline std::atomic<int> commits{0};
    static inline std::atomic<int> pace_ms{2};
    static inline std::atomic<int> open_failed{0};

    class Output final : public COutputBuffer {
    public:
        void PutSample(std::uint32_t, std::int16_t) override {}
        void Commit(std::int32_t) override {
            ++commits;
            std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms.load()));
        }
        std::int32_t OpenFailed() override { return open_failed.load(); }
        void Discard() override {}
        void RequestStop() override {}
    };

    static std::unique_ptr<COutputBuffer> make(MPEG_Args&) { return std::make_unique<Output>(); }

    PacedDevice() {
        commits = 0;
        pace_ms = 2;
        open_failed = 0;
        previous_ = engine::set_device_output_factory(make);
    }
    ~PacedDevice() { engine::set_device_output_factory(previous_); }

private:
    engine::DeviceOutputFactory previous_;
};

template <class T>
T* control(platform::WindowHandle w, int id) {
    return qobject_cast<T*>(platform::qt_control(w, id));
}

// Clicks a button as the mouse does, then lets the click's aftermath run.
inline void click(platform::WindowHandle w, int id) {
    if (auto* b = control<QAbstractButton>(w, id)) b->click();
    platform::process_events();
}

inline std::string text_of(platform::WindowHandle w, int id) {
    if (auto* l = control<QLabel>(w, id)) return l->text().toStdString();
    if (auto* e = control<QLineEdit>(w, id)) return e->text().toStdString();
    return "<no such control>";
}

inline bool is_down(platform::WindowHandle w, int id) {
    auto* b = control<QAbstractButton>(w, id);
    return b && b->isDown();
}

}  // namespace quaver::test
