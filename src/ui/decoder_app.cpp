// SPDX-License-Identifier: MIT
#include "ui/decoder_app.h"

#include "res/bitmaps.h"

namespace platform = quaver::platform;

bool CDecoderApp::InitInstance() {
    play_image = platform::load_bitmap(quaver::res::IDB_PLAY);
    stop_image = platform::load_bitmap(quaver::res::IDB_STOP);
    pause_image = platform::load_bitmap(quaver::res::IDB_PAUSE);
    return true;
}

int CDecoderApp::ExitInstance() {
    for (platform::BitmapHandle* h : {&play_image, &stop_image, &pause_image}) {
        platform::delete_bitmap(*h);
        *h = nullptr;
    }
    return 0;
}

namespace {

// Constructed with the library and destroyed with it; the pictures live in between.
struct Module {
    CDecoderApp app;
    Module() { app.InitInstance(); }
    ~Module() { app.ExitInstance(); }
};
Module module;

}  // namespace

CDecoderApp& decoder_app() { return module.app; }
