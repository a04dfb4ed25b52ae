// SPDX-License-Identifier: MIT
// The window layer on Qt Widgets.
#include "platform/dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/qt/widgets.h"
#include "res/bitmaps.h"
#include "res/dialogs.h"

namespace quaver::platform {

// Shows dialogs built from resource templates as Qt widgets and turns what Qt reports (clicks,
// Escape, closing, painting, timer ticks) into messages sent to the dialog's window handle, which
// WindowProc hands to the dialog's handlers. One process-wide UserInterface holds the message
// queue and remembers its thread; open_user_interface() has to succeed before Create(),
// run_user_interface() or process_events() do anything, and they work on that thread alone. Other
// threads get message boxes by sending to a hidden box window on the same queue. A handler may
// delete its own dialog, so widgets are deleted later and code running after a handler checks a
// shared alive flag first.
struct BitmapData {
    QImage image;
};

namespace {

std::atomic<unsigned> bitmap_count{0};

// Red sits in the lowest byte: 0xFF8040 gives red 0x40, green 0x80 and blue 0xFF.
QColor to_qcolor(ColorRef c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// --- the user-interface thread ----------------------------------------------

// A message box asked for by another thread, shown by the user-interface thread.
struct BoxCall {
    // The pointers are borrowed from toolkit_box()'s caller, and the BoxCall itself is on that
    // caller's stack; both last because the sender waits for the answer.
    const char* text;
    const char* caption;
    unsigned flags;
};
constexpr std::uint32_t kShowBox = WM_APP_FIRST;

struct UserInterface {
    std::unique_ptr<QApplication> own_app;  // when this layer started the toolkit
    std::unique_ptr<MessageQueue> queue;
    // Lives on the user-interface thread, so calls queued to it run there whichever thread posts
    // them.
    QObject* pump_target = nullptr;
    // True from the moment a pump is posted until it starts, so a burst of messages posts one
    // pump.
    std::atomic<bool> pump_pending{false};
    std::thread::id thread;
    WindowHandle box_window = 0;
};

UserInterface& ui() {
    static auto* u = new UserInterface;  // windows may be looked up during exit
    return *u;
}

// False on every thread until open_user_interface() has made the queue, so the guards built on
// this also refuse calls that come too early.
bool on_ui_thread() {
    auto& u = ui();
    return u.queue && u.thread == std::this_thread::get_id();
}

// The low four bits of flags choose the buttons and the next four the icon; an unknown icon value
// shows none. exec() runs an event loop of its own, so timers and messages are still served while
// the box is up.
int show_qt_box(const char* text, const char* caption, unsigned flags) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
        case MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    const QString shown_caption = QString::fromLocal8Bit(caption);
    const QString shown_text = QString::fromLocal8Bit(text);
    if ((flags & 0x0F) == MB_YESNO) {
        // A question whose Yes may destroy something: Enter and Escape answer No.
        QMessageBox box(icon, shown_caption, shown_text, QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    // A button set other than Yes/No and OK/Cancel is shown with OK alone, and closing such a box
    // also answers IDOK.
    const bool ok_cancel = (flags & 0x0F) == MB_OKCANCEL;
    QMessageBox box(icon, shown_caption, shown_text,
                    ok_cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(ok_cancel ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Cancel ? IDCANCEL : IDOK;
}

// On the user-interface thread the box is shown directly; from another thread the call is sent to
// box_window and the answer comes back as the send's result.
int toolkit_box(const char* text, const char* caption, unsigned flags) {
    if (on_ui_thread()) return show_qt_box(text, caption, flags);
    BoxCall call{text, caption, flags};
    // The user-interface thread answers sends even while it waits for a worker.
    const auto r =
        ui().queue ? send_message(ui().box_window, kShowBox, 0, reinterpret_cast<std::intptr_t>(&call)) : 0;
    // show_qt_box() answers with IDOK, IDCANCEL, IDYES or IDNO, none of them 0, so 0 means that no
    // box was shown and the text goes to stderr instead.
    if (r != 0) return static_cast<int>(r);
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return IDOK;
}

// The queue's wakeup function. It only posts a call to the Qt event loop, so the pumping itself
// happens on the user-interface thread.
void pump_soon() {
    auto& u = ui();
    if (u.pump_pending.exchange(true)) return;
    QMetaObject::invokeMethod(
        u.pump_target,
        [] {
            auto& v = ui();
            // Cleared before pumping, not after: a message that arrives during the pump then posts
            // another one, where a later clear could lose its wakeup.
            v.pump_pending = false;
            v.queue->pump();
        },
        Qt::QueuedConnection);
}

// --- drawing -------------------------------------------------------------------

class QtSurface final : public Surface {
 public:
    explicit QtSurface(QPainter& p) : p_(p) { p_.setRenderHint(QPainter::Antialiasing, false); }
    void fill_rect(const Rect& r, ColorRef c) override {
        p_.fillRect(QRect(r.left, r.top, r.width(), r.height()), to_qcolor(c));
    }
    // Draws four strips one pixel wide inside the rectangle. Right and bottom are exclusive, so
    // with left 0 and right 10 the last column is x = 9; an empty rectangle is left out because
    // its far strips would fall outside it.
    void frame_rect(const Rect& r, ColorRef c) override {
        if (r.width() <= 0 || r.height() <= 0) return;
        const QColor q = to_qcolor(c);
        p_.fillRect(QRect(r.left, r.top, r.width(), 1), q);
        p_.fillRect(QRect(r.left, r.bottom - 1, r.width(), 1), q);
        p_.fillRect(QRect(r.left, r.top, 1, r.height()), q);
        p_.fillRect(QRect(r.right - 1, r.top, 1, r.height()), q);
    }
    // Gives back the pen in use before, so that the caller can restore it.
    Pen select_pen(const Pen& p) override { return std::exchange(pen_, p); }
    void move_to(int x, int y) override { pos_ = QPoint(x, y); }
    // Ends with the position at the new point, so successive calls draw a connected line; the
    // round caps close the corners between the pieces.
    void line_to(int x, int y) override {
        p_.setPen(QPen(to_qcolor(pen_.color), pen_.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p_.drawLine(pos_, QPoint(x, y));
        pos_ = QPoint(x, y);
    }

 private:
    QPainter& p_;
    Pen pen_;
    QPoint pos_;
};

// --- the dialog widget ---------------------------------------------------------

std::mutex dialogs_lock;
// Finds the Dialog behind a handle. The map is never freed, so lookups during exit still work;
// hold dialogs_lock around each use.
std::map<WindowHandle, Dialog*>& dialogs() {
    static auto* m = new std::map<WindowHandle, Dialog*>;
    return *m;
}

class QtDialog final : public QDialog {
 public:
    explicit QtDialog(WindowHandle handle) : handle_(handle) {}
    // Cuts the widget off from its dialog: the widget lives on until Qt carries out deleteLater(),
    // and with the handle at 0 its late events send nothing.
    void forget() { handle_ = 0; }
    QImage overlay;  // what was drawn outside paint requests

 protected:
    // QDialog's own reject() is not called, since it would hide the window; whether the dialog
    // goes away is up to OnCancel().
    void reject() override { send(WM_COMMAND, IDCANCEL_COMMAND, 0); }
    // Escape is Cancel wherever the focus is. A push button held down (the
    // player's pushed Play or Pause) would otherwise take the key to release
    // itself, and the dialog would never see it.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const auto* k = static_cast<QKeyEvent*>(e);
            // Escape together with a modifier key passes on to the control as usual.
            if (k->key() == Qt::Key_Escape && k->modifiers() == Qt::NoModifier) {
                reject();
                return true;
            }
        }
        return QDialog::eventFilter(watched, e);
    }
    void accept() override { send(WM_COMMAND, IDOK_COMMAND, 0); }
    void closeEvent(QCloseEvent* e) override {
        // The window goes only when its dialog destroys it.
        e->ignore();
        send(WM_CLOSE, 0, 0);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The overlay goes down first, so what OnPaint() draws lies on top of it.
        if (!overlay.isNull()) p.drawImage(0, 0, overlay);
        QtSurface s(p);
        // The cast to Surface* comes before the one to an integer because WindowProc() turns the
        // number back into a Surface*, not a QtSurface*.
        send(WM_PAINT, 0, reinterpret_cast<std::intptr_t>(static_cast<Surface*>(&s)));
    }

 private:
    void send(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
        if (handle_ != 0) send_message(handle_, msg, w, l);
    }
    WindowHandle handle_;
};

// Scales dialog units to pixels, rounding to the nearest: 50 units with base 7 and divisor 4 give
// (350 + 2) / 4 = 88.
int dlu(int units, int base, int divisor) { return (units * base + divisor / 2) / divisor; }

}  // namespace

// --- bitmaps ---------------------------------------------------------------------

BitmapHandle load_bitmap(unsigned resource_id) {
    const res::Bitmap16* b = res::find_bitmap(resource_id);
    if (b == nullptr) return nullptr;
    auto* data = new BitmapData{QImage(res::kBitmapWidth, res::kBitmapHeight, QImage::Format_RGB32)};
    // Each pixel is a palette index; masking it to four bits keeps it within 16 entries, and the
    // top byte makes the colour opaque.
    for (int y = 0; y < res::kBitmapHeight; ++y)
        for (int x = 0; x < res::kBitmapWidth; ++x)
            data->image.setPixel(x, y, 0xFF000000u | res::kPalette16[b->pixels[y][x] & 0x0F]);
    ++bitmap_count;
    return data;
}

void delete_bitmap(BitmapHandle b) {
    if (b == nullptr) return;
    delete b;
    --bitmap_count;
}

unsigned live_bitmaps() { return bitmap_count.load(); }

// --- the user-interface thread ----------------------------------------------------

bool open_user_interface(std::string* why) {
    auto& u = ui();
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    // Calling again on the same thread succeeds and changes nothing. The reason is written only on
    // failure, and `why` may be null.
    if (u.queue)
        return u.thread == std::this_thread::get_id() ? true
                                                      : fail("the user interface runs on another thread");
    if (QCoreApplication::instance() == nullptr) {
        // Without a display Qt ends the process; say so instead.
        if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            return fail(
                "no display to open windows on (set DISPLAY, run under xvfb-run, or set "
                "QT_QPA_PLATFORM=offscreen)");
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static.
        static int argc = 1;
        static char name[] = "quaver";
        static char* argv[] = {name, nullptr};
        u.own_app = std::make_unique<QApplication>(argc, argv);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        // A host program's own QApplication is used as it is; a plain core or GUI application
        // cannot carry widgets.
        return fail("the program's Qt application has no widgets");
    } else if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return fail("windows can only be opened on the program's main Qt thread");
    }
    // Otherwise hiding the last dialog would make Qt quit its event loops, though a hidden dialog
    // may be shown again.
    QApplication::setQuitOnLastWindowClosed(false);
    u.thread = std::this_thread::get_id();
    u.queue = std::make_unique<MessageQueue>();
    u.pump_target = new QObject;
    u.box_window =
        create_window(*u.queue, "", [](std::uint32_t msg, std::uintptr_t, std::intptr_t l) -> std::intptr_t {
            // Returning 0 for other messages agrees with toolkit_box(), which takes 0 as no
            // answer.
            if (msg != kShowBox) return 0;
            const auto* c = reinterpret_cast<const BoxCall*>(l);
            return show_qt_box(c->text, c->caption, c->flags);
        });
    // Set once pump_target exists, because pump_soon() posts to it.
    u.queue->set_wakeup(pump_soon);
    return true;
}

// Answers for the calling thread: false on any other thread even while the interface is open.
bool user_interface_open() { return on_ui_thread(); }

void install_toolkit_message_boxes() { set_message_box_presenter(toolkit_box); }

// Pumps once and asks `done` before starting a loop, so a condition already met returns at once.
// After that `done` is asked every 20 ms; with an empty `done` the loop ends at the first tick.
void run_user_interface(const std::function<bool()>& done) {
    if (!on_ui_thread()) return;
    ui().queue->pump();
    if (done && done()) return;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        ui().queue->pump();
        if (!done || done()) loop.quit();
    });
    check.start(20);
    loop.exec();
}

// Makes at least one full pass, even with max_ms 0, since the deadline is looked at only after the
// events and the queue were served.
void process_events(std::uint32_t max_ms, const std::function<bool()>& done) {
    if (!on_ui_thread()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        ui().queue->pump();
        if (done && done()) return;
        if (std::chrono::steady_clock::now() >= deadline) return;
        // Keeps the wait from taking a whole processor core.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// --- dialogs ------------------------------------------------------------------------

struct Dialog::Window {
    // Becomes null by itself if Qt deletes the widget.
    QPointer<QtDialog> widget;
    // By template id, with the dialog's own widget under 0. The widgets belong to the dialog
    // widget, their Qt parent.
    std::map<int, QWidget*> controls;
    // The states set through SetButtonState(), kept because Qt releases a button at the end of a
    // click.
    std::map<int, bool> pushed;
    std::map<unsigned, QTimer*> timers;
    // Code that may outlive the Dialog keeps its own copy of this pointer and looks at it before
    // touching any member.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    template <class T>
    T* control(int id) const {
        // Null for an unknown id and also for a control of another type, so setters meant for one
        // kind of control ignore the rest.
        const auto it = controls.find(id);
        return it == controls.end() ? nullptr : qobject_cast<T*>(it->second);
    }
    void reapply_pushed() {
        for (const auto& [id, down] : pushed)
            if (auto* b = control<QPushButton>(id)) b->setDown(down);
    }
};

// Makes no window yet; Create() does.
Dialog::Dialog(unsigned template_id) : template_id_(template_id), window_(std::make_unique<Window>()) {}

Dialog::~Dialog() {
    *window_->alive = false;
    if (handle_ != 0) {
        destroy_window(handle_);
        std::lock_guard lk(dialogs_lock);
        dialogs().erase(handle_);
    }
    // The timers belong to the widget, which is deleted only later, so they are stopped here to
    // tick no more in between.
    for (auto& [id, t] : window_->timers) t->stop();
    if (window_->widget) {
        window_->widget->forget();
        window_->widget->hide();
        window_->widget->deleteLater();
    }
}

Dialog* Dialog::FromHandle(WindowHandle w) {
    std::lock_guard lk(dialogs_lock);
    const auto it = dialogs().find(w);
    return it == dialogs().end() ? nullptr : it->second;
}

QWidget* qt_dialog_widget(WindowHandle w) { return qt_control(w, 0); }

// False when the dialog already has a window, on a wrong thread or for an unknown template. The
// window is registered and its controls built before OnInitDialog() runs, so that handler can use
// them all.
bool Dialog::Create() {
    if (handle_ != 0 || !on_ui_thread()) return false;
    const res::DialogTemplate* t = res::find_dialog(template_id_);
    if (t == nullptr) return false;

    handle_ = create_window(
        *ui().queue, t->caption,
        [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return WindowProc(m, w, l); });
    if (handle_ == 0) return false;
    {
        std::lock_guard lk(dialogs_lock);
        dialogs()[handle_] = this;
    }
    auto* widget = new QtDialog(handle_);
    window_->widget = widget;
    widget->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    widget->setWindowTitle(QString::fromLocal8Bit(t->caption));
    QFont font(QString::fromLatin1(t->font));
    font.setPointSize(t->point_size);
    widget->setFont(font);
    // Dialog units from the font as the platform measures it: the average width
    // of the 52 letters, rounded, and the line height.
    const QFontMetrics fm(font);
    // The width of 52 letters divided by 26 is twice the average; adding 1 and halving rounds it.
    // A width of 390 gives 15, then 16 / 2 = 8, for an average of 7.5.
    const int base_x =
        (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 +
         1) /
        2;
    const int base_y = fm.height();
    // Four horizontal units make one base_x and eight vertical ones one base_y; with base_y 16, 14
    // units are 28 pixels high.
    auto px = [&](int x, int y, int cx, int cy) {
        return QRect(dlu(x, base_x, 4), dlu(y, base_y, 8), dlu(cx, base_x, 4), dlu(cy, base_y, 8));
    };
    widget->setFixedSize(px(0, 0, t->cx, t->cy).size());
    // The widget's size is fixed, so the overlay never needs to grow; it starts transparent and
    // hides nothing until DrawNow() draws.
    widget->overlay = QImage(widget->size(), QImage::Format_ARGB32_Premultiplied);
    widget->overlay.fill(Qt::transparent);
    window_->controls[0] = widget;

    // The click handlers capture the handle, not `this`, so they hold no pointer to a Dialog that
    // may be gone.
    const WindowHandle h = handle_;
    for (std::size_t i = 0; i < t->control_count; ++i) {
        const res::ControlTemplate& c = t->controls[i];
        const QString text = QString::fromLocal8Bit(c.text);
        QWidget* w = nullptr;
        switch (c.kind) {
            case res::ControlClass::Button:
                if ((c.style & res::BS_TYPEMASK) == res::BS_GROUPBOX) {
                    w = new QGroupBox(text, widget);
                } else {
                    auto* b = new QPushButton(text, widget);
                    // Enter presses the default button whichever button has the focus.
                    b->setAutoDefault(false);
                    b->setDefault((c.style & res::BS_TYPEMASK) == res::BS_DEFPUSHBUTTON);
                    const int id = c.id;
                    QObject::connect(b, &QPushButton::clicked, [h, id] {
                        send_message(h, WM_COMMAND, static_cast<std::uintptr_t>(id), 0);
                    });
                    w = b;
                }
                break;
            case res::ControlClass::Static: {
                auto* l = new QLabel(text, widget);
                l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                l->setWordWrap(true);
                w = l;
                break;
            }
            case res::ControlClass::Edit: {
                auto* e = new QLineEdit(text, widget);
                // kMaxPath counts the terminating NUL, which leaves 4095 characters.
                e->setMaxLength(static_cast<int>(kMaxPath - 1));
                w = e;
                break;
            }
            case res::ControlClass::Progress: {
                auto* p = new QProgressBar(widget);
                p->setRange(0, 100);
                p->setValue(0);
                p->setTextVisible(false);
                w = p;
                break;
            }
        }
        // Lets QtDialog::eventFilter() see each key before the control does.
        w->installEventFilter(widget);
        w->setGeometry(px(c.x, c.y, c.cx, c.cy));
        w->setFocusPolicy((c.style & res::WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
        w->setHidden(!(c.style & res::WS_VISIBLE));
        w->setEnabled(!(c.style & res::WS_DISABLED));
        // Controls with IDC_STATIC share that number and cannot be addressed; for another id used
        // twice, the first control keeps it.
        if (c.id != res::IDC_STATIC) window_->controls.emplace(c.id, w);
    }

    const auto alive = window_->alive;
    OnInitDialog();
    // OnInitDialog() may have deleted or destroyed the dialog, so the flag is read before handle_,
    // and the widget is shown only if both still stand.
    if (*alive && handle_ != 0 && (t->style & res::WS_VISIBLE)) widget->show();
    return true;
}

// Runs the handler for one message. The result is 0 unless OnMessage() sets it, which happens only
// for numbers from WM_APP_FIRST up.
std::intptr_t Dialog::WindowProc(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    const auto alive = window_->alive;  // a handler may delete this dialog
    std::intptr_t result = 0;
    switch (msg) {
        case WM_COMMAND:
            if (wparam == IDOK_COMMAND)
                OnOK();
            else if (wparam == IDCANCEL_COMMAND)
                OnCancel();
            else
                OnCommand(static_cast<int>(wparam));
            if (*alive && window_->widget) {
                // A click releases the button after its handler ran: the pushed
                // states are put back now and once more when the click is over.
                window_->reapply_pushed();
                QPointer<QtDialog> w = window_->widget;
                Window* win = window_.get();
                // Qt drops the call if the widget is deleted first. `win` belongs to the Dialog,
                // so it is used only after the alive flag says the Dialog still exists.
                QTimer::singleShot(0, w, [w, win, alive] {
                    if (*alive && w) win->reapply_pushed();
                });
            }
            break;
        case WM_TIMER:
            OnTimer(static_cast<unsigned>(wparam));
            break;
        case WM_PAINT:
            if (lparam != 0) OnPaint(*reinterpret_cast<Surface*>(lparam));
            break;
        case WM_CLOSE:
            OnClose();
            break;
        default:
            if (msg >= WM_APP_FIRST) OnMessage(msg, wparam, lparam, result);
            break;
    }
    return result;
}

// OK and Cancel only hide the window by default; its controls keep their contents and it can be
// shown again.
void Dialog::OnOK() { ShowWindow(false); }
void Dialog::OnCancel() { ShowWindow(false); }

// Does nothing without a window, so a second call does not run PostNcDestroy() again.
void Dialog::DestroyWindow() {
    if (handle_ == 0) return;
    destroy_window(handle_);
    {
        std::lock_guard lk(dialogs_lock);
        dialogs().erase(handle_);
    }
    handle_ = 0;
    for (auto& [id, t] : window_->timers) t->stop();
    // Only the pointers go: the timers are deleted together with the widget, their parent.
    window_->timers.clear();
    if (window_->widget) {
        // The widget may be inside one of its own event handlers now.
        window_->widget->forget();
        window_->widget->hide();
        window_->widget->deleteLater();
    }
    window_->widget = nullptr;
    window_->controls.clear();
    // Comes last, after all members are settled, so that an override may delete the dialog here.
    PostNcDestroy();
}

void Dialog::SetWindowText(const char* title) {
    set_window_title(handle_, title);
    if (window_->widget) window_->widget->setWindowTitle(QString::fromLocal8Bit(title ? title : ""));
}

void Dialog::CenterWindow() {
    QWidget* w = window_->widget;
    if (!w) return;
    // Centres on the screen the widget is on, or else the primary one, within the area that panels
    // and docks leave free.
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

void Dialog::ShowWindow(bool show) {
    if (QWidget* w = window_->widget) {
        w->setVisible(show);
    }
}

bool Dialog::IsWindowVisible() const { return window_->widget && window_->widget->isVisible(); }

// Works on labels, edit fields and buttons; a group box is none of these and keeps its title. An
// unknown id is ignored.
void Dialog::SetDlgItemText(int id, const std::string& text) {
    const QString q = QString::fromLocal8Bit(text.c_str());
    if (auto* l = window_->control<QLabel>(id))
        l->setText(q);
    else if (auto* e = window_->control<QLineEdit>(id))
        e->setText(q);
    else if (auto* b = window_->control<QAbstractButton>(id))
        b->setText(q);
}

// The bytes are in the local encoding, as SetDlgItemText() takes them; empty for an unknown id.
std::string Dialog::GetDlgItemText(int id) const {
    QString q;
    if (auto* l = window_->control<QLabel>(id))
        q = l->text();
    else if (auto* e = window_->control<QLineEdit>(id))
        q = e->text();
    else if (auto* b = window_->control<QAbstractButton>(id))
        q = b->text();
    return q.toLocal8Bit().toStdString();
}

// With id 0 this enables or disables the whole dialog.
void Dialog::EnableDlgItem(int id, bool enable) {
    if (QWidget* w = window_->control<QWidget>(id)) w->setEnabled(enable);
}

bool Dialog::IsDlgItemEnabled(int id) const {
    QWidget* w = window_->control<QWidget>(id);
    return w && w->isEnabled();
}

void Dialog::SetButtonState(int id, bool pushed) {
    auto* b = window_->control<QPushButton>(id);
    if (!b) return;
    // Remembered so that reapply_pushed() can put the state back after a click.
    window_->pushed[id] = pushed;
    b->setDown(pushed);
}

// Reads the button as it is now, so it is also true while the user holds the button down.
bool Dialog::GetButtonState(int id) const {
    auto* b = window_->control<QPushButton>(id);
    return b && b->isDown();
}

void Dialog::SetButtonImage(int id, BitmapHandle image) {
    auto* b = window_->control<QPushButton>(id);
    if (!b || !image) return;
    // The pixels are copied into the icon, so the bitmap may be deleted afterwards.
    b->setIcon(QIcon(QPixmap::fromImage(image->image)));
    b->setIconSize(image->image.size());
    b->setText(QString());  // a picture button shows no text
}

void Dialog::SetProgressRange(int id, int low, int high) {
    if (auto* p = window_->control<QProgressBar>(id)) p->setRange(low, high);
}

// Qt ignores a value outside the range, which would leave the bar where it was; clamped, 120 in a
// range of 0 to 100 shows as 100.
void Dialog::SetProgressPos(int id, int pos) {
    // As the platform's bar does, a position outside the range stops at its end.
    if (auto* p = window_->control<QProgressBar>(id))
        p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
}

int Dialog::GetProgressPos(int id) const {
    auto* p = window_->control<QProgressBar>(id);
    return p ? p->value() : 0;
}

// Relative to the dialog's area, with right and bottom exclusive: left 10 and width 50 give right
// 60. The dialog itself (id 0) gives an empty rectangle, since its geometry is not relative to its
// own area.
Rect Dialog::GetDlgItemRect(int id) const {
    QWidget* w = window_->control<QWidget>(id);
    if (!w || id == 0) return {};
    const QRect g = w->geometry();
    return Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void Dialog::SetTimer(unsigned id, unsigned period_ms) {
    QWidget* w = window_->widget;
    if (!w) return;
    // Refers to the map's slot, which starts out null for a new id. For a known id the same timer
    // is restarted with the new period.
    QTimer*& t = window_->timers[id];
    if (!t) {
        t = new QTimer(w);
        const WindowHandle h = handle_;
        QObject::connect(t, &QTimer::timeout, [h, id] { send_message(h, WM_TIMER, id, 0); });
    }
    t->start(static_cast<int>(period_ms));
}

void Dialog::KillTimer(unsigned id) {
    const auto it = window_->timers.find(id);
    if (it == window_->timers.end()) return;
    it->second->stop();
    // The call may come from OnTimer(), inside this very timer's signal, so it is not deleted at
    // once.
    it->second->deleteLater();
    window_->timers.erase(it);
}

bool Dialog::HasTimer(unsigned id) const { return window_->timers.count(id) != 0; }

// Qt widgets are painted only on request, so the drawing goes into the overlay, which each paint
// request puts down again. Drawings add up there from call to call.
void Dialog::DrawNow(const std::function<void(Surface&)>& draw) {
    QtDialog* w = window_->widget;
    if (!w) return;
    {
        // The inner block ends the painter before the repaint is asked for, since the overlay is
        // then read as an image.
        QPainter p(&w->overlay);
        QtSurface s(p);
        draw(s);
    }
    w->update();
}

// Gives the free function qt_control() a way to Dialog's window_.
struct DialogAccess {
    static QWidget* control(const Dialog& d, int id) { return d.window_->control<QWidget>(id); }
};

// Null for a handle without a dialog or an unknown id; id 0 gives the dialog's own widget.
QWidget* qt_control(WindowHandle w, int id) {
    Dialog* d = Dialog::FromHandle(w);
    return d ? DialogAccess::control(*d, id) : nullptr;
}

}  // namespace quaver::platform
