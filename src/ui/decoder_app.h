// SPDX-License-Identifier: MIT
#pragma once
// The library's application object: loads the player's button pictures when
// the library is loaded and frees them when it is unloaded.
#include "platform/dialog.h"
#include "quaver/export.h"

class QUAVER_API CDecoderApp {
public:
    CDecoderApp() = default;
    virtual ~CDecoderApp() = default;
    CDecoderApp(const CDecoderApp&) = delete;
    CDecoderApp& operator=(const CDecoderApp&) = delete;

    // Loads the pictures (a missing one stays null). Returns true.
    virtual bool InitInstance();
    // Frees the pictures that were loaded. Returns 0.
    virtual int ExitInstance();

    quaver::platform::BitmapHandle play_image = nullptr;
    quaver::platform::BitmapHandle stop_image = nullptr;
    quaver::platform::BitmapHandle pause_image = nullptr;
};

// The one instance, alive while the library is loaded.
QUAVER_API CDecoderApp& decoder_app();
