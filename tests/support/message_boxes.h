// SPDX-License-Identifier: MIT
#pragma once
// Collects the texts of the message boxes shown while it lives, from any
// thread, instead of printing them; every box is answered OK.
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace quaver::test {

class BoxCatcher {
public:
    BoxCatcher() {
        previous_ = platform::set_message_box_presenter([this](const char* text, const char*, unsigned) {
            std::lock_guard lk(lock_);
            texts_.emplace_back(text);
            return static_cast<int>(platform::IDOK);
        });
    }
    ~BoxCatcher() { platform::set_message_box_presenter(previous_); }
    BoxCatcher(const BoxCatcher&) = delete;
    BoxCatcher& operator=(const BoxCatcher&) = delete;

    std::vector<std::string> texts() {
        std::lock_guard lk(lock_);
        return texts_;
    }

private:
    platform::MessageBoxPresenter previous_;
    std::mutex lock_;
    std::vector<std::string> texts_;
};

}  // namespace quaver::test
