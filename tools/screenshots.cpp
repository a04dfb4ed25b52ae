// SPDX-License-Identifier: MIT
// Opens the player and the decoder window through the launchers, lets each run
// for a moment, and saves what the display shows of it as a PNG file.
//   quaver_screenshots FILE.mp3 OUT_DIR
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "platform/dialog.h"
#include "platform/qt/widgets.h"
#include "platform/sound.h"
#include "stream/args.h"
#include "ui/launchers.h"

namespace platform = quaver::platform;

namespace {

bool shoot(platform::WindowHandle w, const std::string& png) {
    QWidget* widget = platform::qt_dialog_widget(w);
    if (!widget) return false;
    // What the display holds, frame and caption included when there is a window manager.
    QScreen* screen = widget->screen();
    const QPixmap shot = screen->grabWindow(0, widget->frameGeometry().x(), widget->frameGeometry().y(),
                                            widget->frameGeometry().width(), widget->frameGeometry().height());
    if (!shot.save(QString::fromStdString(png), "PNG")) return false;
    std::printf("%s\n", png.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quaver_screenshots FILE.mp3 OUT_DIR\n");
        return 2;
    }
    const std::string file = argv[1], dir = argv[2];
    std::string why;
    if (!platform::open_user_interface(&why)) {
        std::fprintf(stderr, "quaver_screenshots: %s\n", why.c_str());
        return 1;
    }
    // The player plays into a file, fast: the picture needs no loudspeaker.
    platform::set_sound_device("capture:" + dir + "/player-capture.wav");
    MPEG_Args block(file.c_str(), nullptr);
    if (!Mp3Play(file.c_str(), &block) || !block.NotifyWindow) return 1;
    // Long enough for the clock to have counted a few seconds.
    platform::process_events(3500);
    const bool player_ok = shoot(block.NotifyWindow, dir + "/player.png");
    platform::send_message(block.NotifyWindow, WM_MP3_CLOSE, 0, 0);

    MPEG_Args source(file.c_str(), nullptr);
    if (!Mp3Decode(file.c_str(), "", &source) || !source.NotifyWindow) return 1;
    platform::process_events(500);
    const bool decoder_ok = shoot(source.NotifyWindow, dir + "/decoder.png");
    platform::send_message(source.NotifyWindow, platform::WM_CLOSE, 0, 0);
    return player_ok && decoder_ok ? 0 : 1;
}
