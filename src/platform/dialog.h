// SPDX-License-Identifier: MIT
#pragma once
// The window layer the dialogs are written against: a modeless dialog built
// from a template, its controls by id, timers, painting, message boxes and the
// user-interface loop. The toolkit behind it (src/platform/qt/) appears nowhere here.
//
// A dialog's window is a window of the message layer (window.h): its handle is
// what workers post and send to, and its procedure runs on the thread that
// opened the user interface.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/window.h"
#include "quaver/export.h"

namespace quaver::platform {

// Messages a dialog's procedure receives from the toolkit.
constexpr std::uint32_t WM_PAINT = 0x000F;    // lparam: the Surface to draw on
constexpr std::uint32_t WM_CLOSE = 0x0010;    // the caption's close box
constexpr std::uint32_t WM_COMMAND = 0x0111;  // wparam: id of the button clicked
constexpr std::uint32_t WM_TIMER = 0x0113;    // wparam: the timer's id
constexpr std::uint32_t WM_APP_FIRST = 0x0400;

constexpr int IDOK_COMMAND = 1;      // the default button, or Enter
constexpr int IDCANCEL_COMMAND = 2;  // Cancel, or Escape

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

using ColorRef = std::uint32_t;  // 0x00BBGGRR
constexpr ColorRef rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<ColorRef>(r) | static_cast<ColorRef>(g) << 8 | static_cast<ColorRef>(b) << 16;
}

struct Pen {
    int width = 1;
    ColorRef color = 0;
    bool operator==(const Pen&) const = default;
};

// A 2-D drawing surface in device pixels.
class QUAVER_API Surface {
 public:
    virtual ~Surface() = default;
    // The pixels left..right-1, top..bottom-1.
    virtual void fill_rect(const Rect& r, ColorRef c) = 0;
    // A one-pixel border just inside r.
    virtual void frame_rect(const Rect& r, ColorRef c) = 0;
    // Solid pen for the lines that follow; returns the one it replaces.
    virtual Pen select_pen(const Pen& p) = 0;
    virtual void move_to(int x, int y) = 0;
    // A line from the current position to (x, y), which becomes the current position.
    virtual void line_to(int x, int y) = 0;
};

// A loaded picture; null when it could not be loaded.
struct BitmapData;
using BitmapHandle = BitmapData*;
QUAVER_API BitmapHandle load_bitmap(unsigned resource_id);
QUAVER_API void delete_bitmap(BitmapHandle b);
QUAVER_API unsigned live_bitmaps();  // loaded and not yet deleted

// --- the user-interface thread ------------------------------------------

// Makes the calling thread the user-interface thread (once per process):
// starts the toolkit and gives the thread a message queue that the toolkit's
// event loop pumps. False, with the reason in *why, when no display is there.
QUAVER_API bool open_user_interface(std::string* why = nullptr);
QUAVER_API bool user_interface_open();
// Runs the event loop until done() answers true (checked after events and at
// least every 20 ms).
QUAVER_API void run_user_interface(const std::function<bool()>& done);
// Handles what is pending, then keeps handling events for up to max_ms or
// until done() answers true; for tests and hosts with loops of their own.
QUAVER_API void process_events(std::uint32_t max_ms = 0, const std::function<bool()>& done = {});
// Message boxes of the toolkit; boxes from other threads are shown by the
// user-interface thread while the caller waits.
QUAVER_API void install_toolkit_message_boxes();

// --- dialogs ---------------------------------------------------------------

class QUAVER_API Dialog {
 public:
    explicit Dialog(unsigned template_id);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Creates the modeless window, without parent, on the user-interface thread;
    // OnInitDialog runs before it returns. False when it cannot be created.
    bool Create();
    WindowHandle GetSafeHwnd() const { return handle_; }
    // The dialog of a window of this process, or nullptr.
    static Dialog* FromHandle(WindowHandle w);

    // Destroys the window, then calls PostNcDestroy (which may delete the object).
    void DestroyWindow();
    void SetWindowText(const char* title);
    void CenterWindow();
    void ShowWindow(bool show);
    bool IsWindowVisible() const;

    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    void EnableDlgItem(int id, bool enable);
    bool IsDlgItemEnabled(int id) const;
    // The highlight (pushed) state of a push button; kept across clicks.
    void SetButtonState(int id, bool pushed);
    bool GetButtonState(int id) const;
    void SetButtonImage(int id, BitmapHandle image);
    void SetProgressRange(int id, int low, int high);
    void SetProgressPos(int id, int pos);
    int GetProgressPos(int id) const;
    // The control's window rectangle in the dialog's client coordinates.
    Rect GetDlgItemRect(int id) const;

    // Timer `id` posts WM_TIMER every period_ms until killed; setting it again restarts it.
    void SetTimer(unsigned id, unsigned period_ms);
    void KillTimer(unsigned id);
    bool HasTimer(unsigned id) const;
    // Draws on the window outside a paint request (what stays until the next paint).
    void DrawNow(const std::function<void(Surface&)>& draw);

    // The window procedure: toolkit events, posted and sent messages all come here.
    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);

 protected:
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK();      // default: hide, as ending a modeless dialog does
    virtual void OnCancel();  // default: hide
    virtual void OnCommand(int /*id*/) {}
    virtual void OnTimer(unsigned /*id*/) {}
    virtual void OnPaint(Surface& /*dc*/) {}
    virtual void OnClose() { OnCancel(); }
    // Messages from WM_APP_FIRST on; true when handled, with *result its answer.
    virtual bool OnMessage(std::uint32_t /*msg*/, std::uintptr_t /*wparam*/, std::intptr_t /*lparam*/,
                           std::intptr_t& /*result*/) {
        return false;
    }
    virtual void PostNcDestroy() {}

 private:
    friend struct DialogAccess;
    struct Window;
    unsigned template_id_;
    WindowHandle handle_ = 0;
    std::unique_ptr<Window> window_;
};

}  // namespace quaver::platform
