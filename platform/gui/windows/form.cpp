// Forms on Windows: a window of class "TForm", the controls of its layout as child windows
// (EDIT, BUTTON, STATIC and the common controls' up-down), and the text conversions.
#include "form_native.h"

#include "icon_data.h"
#include "platform/base/diagnostics.h"
#include "platform/gui/application.h"

#include <algorithm>
#include <set>

namespace platform {

constexpr ::UINT WmDpiChanged = 0x02E0; // WM_DPICHANGED, Windows 8.1 and later

namespace win32 {

namespace {

// Goes by way of UTF-16, as Windows converts each code page only to and from that. Each half calls
// the system twice: first with no buffer to learn the length, then to fill one of that size. The
// lengths are passed explicitly, so no terminator is counted and a null inside the text survives.
std::string convert(const std::string& text, UINT from, UINT to) {
    // The system calls treat a length of 0 as an error, so an empty text never reaches them.
    if (text.empty())
        return text;
    const int wide = ::MultiByteToWideChar(from, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring buffer(std::size_t(wide), L'\0');
    ::MultiByteToWideChar(from, 0, text.data(), int(text.size()), buffer.data(), wide);
    const int size =
        ::WideCharToMultiByte(to, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    ::WideCharToMultiByte(to, 0, buffer.data(), wide, out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace

// The window calls here are the "A" ones, which take text in the system's code page, while the
// rest of the program holds UTF-8. A character that page lacks comes out as a near match or the
// system's default character.
std::string toAnsi(const std::string& utf8) {
    return convert(utf8, CP_UTF8, CP_ACP);
}

std::string fromAnsi(const std::string& ansi) {
    return convert(ansi, CP_ACP, CP_UTF8);
}

} // namespace win32

namespace {

std::string windowText(::HWND window) {
    // One more than the length, for the terminator the system writes. "abc" gives a buffer of 4;
    // GetWindowTextA then returns 3 and the resize drops the terminator. The length asked for may
    // also be more than the text needs, so the count copied decides.
    std::string text(std::size_t(::GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(std::size_t(::GetWindowTextA(window, text.data(), int(text.size()))));
    return win32::fromAnsi(text);
}

// Keeps no copy of the text: the window holds it. SetText makes the edit report EN_CHANGE, so
// OnChange runs before SetText returns, just as for typing. The handle is borrowed; the form's
// window destroys its children with itself.
class WinEdit : public TEdit {
public:
    WinEdit(std::string name, ::HWND window) : TEdit(std::move(name)), window_(window) {}
    std::string Text() const override { return windowText(window_); }
    void SetText(const std::string& text) override {
        ::SetWindowTextA(window_, win32::toAnsi(text).c_str());
    }
    ::HWND window() const { return window_; }

private:
    ::HWND window_;
};

class WinButton : public TButton {
public:
    WinButton(std::string name, ::HWND window) : TButton(std::move(name)), window_(window) {}
    // Takes the same path as a click of the mouse: the button reports BN_CLICKED to the form,
    // whose handler runs OnClick before this returns.
    void Click() override { ::SendMessageA(window_, BM_CLICK, 0, 0); }

private:
    ::HWND window_;
};

std::string thousandsSeparator() {
    char separator[8] = "";
    // The count returned includes the terminator: 0 is a failure and 1 an empty separator, and
    // both give the comma.
    if (::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator) <= 1)
        return ",";
    return win32::fromAnsi(separator);
}

} // namespace

// The system's up-down draws the arrows and reports them (UDN_DELTAPOS, also for the buddy's
// arrow keys); the position itself is TUpDown's, as on every system.
class WinUpDown : public TUpDown {
public:
    // A new up-down ranges from 100 to 0, where the up arrow counts downwards. A range with its
    // minimum below its maximum makes up a positive iDelta, on which the form's UDN_DELTAPOS step
    // relies.
    WinUpDown(std::string name, ::HWND window)
        : TUpDown(std::move(name), thousandsSeparator()), window_(window) {
        ::SendMessageA(window_, UDM_SETRANGE32, WPARAM(-32768), LPARAM(32767));
    }

protected:
    // The cast holds because the form's layout makes each edit as a WinEdit. The control has no
    // alignment style, so it does not move itself to its buddy. The edit's rectangle comes in
    // screen pixels and is mapped to the parent's, which MoveWindow expects of a child: an edit
    // ending at 120, with top 40 and height 21, puts the arrows at (120, 40), 21 high and as wide
    // as before.
    void PlaceBeside(TEdit& buddy) override {
        const ::HWND edit = static_cast<WinEdit&>(buddy).window();
        ::SendMessageA(window_, UDM_SETBUDDY, WPARAM(edit), 0);
        RECT r;
        ::GetWindowRect(edit, &r);
        ::MapWindowPoints(HWND_DESKTOP, ::GetParent(edit), reinterpret_cast<POINT*>(&r), 2);
        RECT own;
        ::GetWindowRect(window_, &own);
        ::MoveWindow(window_, r.right, r.top, own.right - own.left, r.bottom - r.top, TRUE);
    }

private:
    ::HWND window_;
};

namespace {

constexpr const char* FormClass = "TForm";
// Well above the system's own identifiers such as IDOK (1) and IDCANCEL (2), so a counted control
// cannot be taken for one of them.
constexpr int FirstControlId = 1000;

// The live form windows, which isDialogMessage goes through for each message of the loop. Each
// adds itself on construction and leaves on destruction; the set owns none of them.
std::set<FormWindow*>& forms() {
    static std::set<FormWindow*> all;
    return all;
}

// The static's initialiser registers the class with the first form and is skipped for later ones,
// as a second registration of the same name would fail.
void registerFormClass() {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = ::DefWindowProcA; // replaced by the form's procedure at creation
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        // The system's convention for a colour index in place of a brush: one is added so that
        // index 0 is not read as no brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = FormClass;
        return ::RegisterClassA(&wc) != 0;
    }();
    (void)registered;
}

} // namespace

// Messages sent while CreateWindowExA runs go to DefWindowProcA, as the window does not know its
// object yet. The object's pointer is stored before the procedure is swapped, so the form's
// procedure finds it from its first message on. Without a layout the window stays bare, with no
// controls.
FormWindow::FormWindow(TForm& form, const FormLayout* layout) : form_(form) {
    registerFormClass();
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    window_ = ::CreateWindowExA(exStyle, FormClass, "", style, CW_USEDEFAULT, CW_USEDEFAULT, 100,
                                100, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FormWindow::procedure));
    forms().insert(this);
    if (layout)
        build(*layout);
}

// The pointer is cleared before DestroyWindow, whose messages would otherwise run handlers on an
// object half gone. The font goes last, once the child windows that draw with it are destroyed.
FormWindow::~FormWindow() {
    forms().erase(this);
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
    if (font_)
        ::DeleteObject(font_);
}

// The DPI of the window's monitor (Windows 10 1607 and later, for a program aware of each
// monitor's), else the system's.
int FormWindow::dpi() const {
    using ForWindow = UINT(WINAPI*)(::HWND);
    // Looked up at run time, once, because linking to the function would keep the program from
    // starting on a Windows that lacks it.
    static const auto forWindow = reinterpret_cast<ForWindow>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    if (forWindow)
        if (const UINT dpi = forWindow(window_))
            return int(dpi);
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi;
}

// Lays the children out from the layout's sizes at 96 DPI, not from their present ones, so
// rounding does not add up over several changes of monitor. At 144 DPI a width of 80 becomes 120.
// `resizeWindow` is false where the caller sets the window's size itself.
void FormWindow::place(int dpi, bool resizeWindow) {
    const auto scaled = [dpi](int pixels) { return ::MulDiv(pixels, dpi, 96); };
    const HFONT old = font_;
    // A negative height asks for the height of the characters without the leading above them. 8
    // points at 96 DPI are 8 * 96 / 72, rounded to 11 pixels.
    font_ = ::CreateFontA(-::MulDiv(layout_->pointSize, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                          FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                          DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, layout_->fontFamily);
    for (const Placed& p : placed_) {
        ::SendMessageA(p.child, WM_SETFONT, WPARAM(font_), FALSE);
        ::SetWindowPos(p.child, nullptr, scaled(p.at.left), scaled(p.at.top),
                       scaled(p.at.right - p.at.left), scaled(p.at.bottom - p.at.top),
                       SWP_NOZORDER | SWP_NOACTIVATE);
        // Room for "4,000" in the layout's narrow edits (after the font, which resets it).
        if (p.kind == ControlKind::Edit)
            ::SendMessageA(p.child, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(1, 1));
        // After the font and the position are set: the width is measured in the new font, and the
        // height just given is kept.
        if (p.kind == ControlKind::Label)
            fitToText(p.child);
    }
    // Only now that the children have the new font: until then they still drew with the old one.
    if (old)
        ::DeleteObject(old);
    // The layout gives the client area, so the frame and caption are added. That moves the
    // rectangle's left and top below zero, which is why the size is taken from the differences.
    if (resizeWindow) {
        RECT frame{0, 0, scaled(layout_->width), scaled(layout_->height)};
        ::AdjustWindowRectEx(&frame, DWORD(::GetWindowLongPtrA(window_, GWL_STYLE)), FALSE,
                             DWORD(::GetWindowLongPtrA(window_, GWL_EXSTYLE)));
        ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::InvalidateRect(window_, nullptr, TRUE);
}

void FormWindow::build(const FormLayout& layout) {
    ::SetWindowTextA(window_, win32::toAnsi(layout.title).c_str());
    // Kept for every later change of DPI, so the layout must outlive this window.
    layout_ = &layout;

    // The tab order is the order of creation: first what takes no focus, then the tab stops.
    std::vector<const ControlItem*> order;
    for (const ControlItem& item : layout.controls)
        if (item.tabIndex < 0)
            order.push_back(&item);
    std::vector<const ControlItem*> tabStops;
    for (const ControlItem& item : layout.controls)
        if (item.tabIndex >= 0)
            tabStops.push_back(&item);
    // Stable, so controls with the same index keep the layout's order. Indexes 2, -1, 0 are
    // created as -1, 0, 2.
    std::stable_sort(tabStops.begin(), tabStops.end(),
                     [](auto* a, auto* b) { return a->tabIndex < b->tabIndex; });
    order.insert(order.end(), tabStops.begin(), tabStops.end());

    // Controls inside a group box are the form's children, placed from the box's corner.
    const auto origin = [&layout](const ControlItem& item) {
        // Walks outwards from parent to parent, adding each corner: an edit at (10, 20) in a box
        // at (8, 50) lands at (18, 70). An empty name ends the walk, and so does one the layout
        // does not have. The parents must not form a ring, or the walk would not end.
        POINT at{item.geometry.x, item.geometry.y};
        for (const char* parent = item.parent; *parent;) {
            const auto it = std::find_if(
                layout.controls.begin(), layout.controls.end(),
                [parent](const ControlItem& c) { return std::string(c.name) == parent; });
            if (it == layout.controls.end())
                break;
            at.x += it->geometry.x;
            at.y += it->geometry.y;
            parent = it->parent;
        }
        return at;
    };

    int nextId = FirstControlId;
    for (const ControlItem* item : order) {
        // Esc reaches the form through IsDialogMessageA as a command of IDCANCEL with the code of
        // a click, so the control with that identifier is pressed by the key too. A layout should
        // have one at most: a second would replace the first in byId_.
        const int id = item->cancel ? IDCANCEL : nextId++;
        const DWORD tab = item->tabIndex >= 0 ? WS_TABSTOP : 0;
        const char* windowClass = "STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE | tab;
        DWORD exStyle = 0;
        switch (item->kind) {
        case ControlKind::GroupBox:
            windowClass = "BUTTON";
            style |= BS_GROUPBOX;
            break;
        case ControlKind::Label:
            style |= SS_LEFT;
            break;
        case ControlKind::Edit:
            windowClass = "EDIT";
            style |= ES_AUTOHSCROLL;
            exStyle = WS_EX_CLIENTEDGE;
            break;
        case ControlKind::UpDown:
            windowClass = UPDOWN_CLASSA;
            style |= UDS_ARROWKEYS;
            break;
        case ControlKind::Button:
            windowClass = "BUTTON";
            style |= BS_PUSHBUTTON;
            break;
        }
        const POINT at = origin(*item);
        const ::HWND child =
            ::CreateWindowExA(exStyle, windowClass, win32::toAnsi(item->text).c_str(), style, 0, 0,
                              0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              ::GetModuleHandleA(nullptr), nullptr);
        // The window was created with no size; its rectangle is kept here at 96 DPI and place()
        // scales it.
        placed_.push_back(
            {child, RECT{at.x, at.y, at.x + item->geometry.width, at.y + item->geometry.height},
             item->kind});
        // The button of the cancel kind carries its picture beside its text.
        if (item->cancel && item->kind == ControlKind::Button)
            if (const auto picture = ::LoadImageA(::GetModuleHandleA(nullptr), "cancel", IMAGE_ICON,
                                                  ::GetSystemMetrics(SM_CXSMICON),
                                                  ::GetSystemMetrics(SM_CYSMICON), LR_SHARED))
                ::SendMessageA(child, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(picture));
        // Labels and group boxes get no TControl: they are placed like the others, but the form
        // does not know them by name and their notifications find no entry.
        std::unique_ptr<TControl> control;
        switch (item->kind) {
        case ControlKind::Edit:
            control = std::make_unique<WinEdit>(item->name, child);
            break;
        case ControlKind::Button:
            control = std::make_unique<WinButton>(item->name, child);
            break;
        case ControlKind::UpDown: {
            auto upDown = std::make_unique<WinUpDown>(item->name, child);
            upDowns_.push_back(upDown.get());
            control = std::move(upDown);
            break;
        }
        default:
            break;
        }
        if (control) {
            // Taken before the move, which empties the pointer. The form owns the control; this
            // map and upDowns_ only point to it.
            byId_[id] = control.get();
            form_.AddControl(std::move(control));
        }
    }
    place(dpi(), true);
}

// A label is as wide as its text in the font at hand.
void FormWindow::fitToText(::HWND label) const {
    const std::string text = win32::toAnsi(windowText(label));
    HDC dc = ::GetDC(label);
    // A fresh device context has the system's font selected, not the label's. The former one must
    // be selected again before the context is released.
    const HGDIOBJ old = ::SelectObject(dc, font_);
    SIZE size{};
    ::GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    RECT r;
    ::GetWindowRect(label, &r);
    ::SetWindowPos(label, nullptr, 0, 0, size.cx + 1, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Centred the first time, when the up-downs attach too; later showings keep its place.
void FormWindow::show() {
    if (!shownBefore_) {
        shownBefore_ = true;
        RECT area, own;
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
        ::GetWindowRect(window_, &own);
        // The work area leaves out the taskbar. On one 1920 wide, a form of 400 starts at 760; one
        // of 2000 would start at -40, and the maximum holds it at the area's left edge. The same
        // goes for the top, so the caption stays within reach.
        const int width = own.right - own.left, height = own.bottom - own.top;
        ::SetWindowPos(window_, nullptr,
                       std::max<int>(area.left, area.left + (area.right - area.left - width) / 2),
                       std::max<int>(area.top, area.top + (area.bottom - area.top - height) / 2), 0,
                       0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        for (WinUpDown* upDown : upDowns_)
            upDown->Attach();
    }
    ::ShowWindow(window_, SW_SHOWNORMAL);
}

LRESULT CALLBACK FormWindow::procedure(::HWND window, ::UINT message, ::WPARAM wParam,
                                       ::LPARAM lParam) {
    auto* self = reinterpret_cast<FormWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    // The window is being destroyed: the pointer has been cleared already.
    if (!self)
        return ::DefWindowProcA(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

// A message whose case returns is finished here; one whose case breaks out of the switch goes on
// to DefWindowProcA.
LRESULT FormWindow::handle(::UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE; // nothing to save: the dialog's edits are written as they are made
    case WM_ENDSESSION:
        // Logoff or shutdown: the process may be ended once this returns, so the request is
        // made now; a report being shown is closed, and its status stands.
        if (wParam && form_.IsMainForm()) {
            say("the session is ending: the driver ends");
            endAtSystemRequest();
        }
        return 0;
    // Must not go on to DefWindowProcA, which would destroy the window while its object still uses
    // the handle.
    case WM_CLOSE:
        switch (form_.CloseRequested()) { // which catches its handler's error
        case TCloseAction::caNone:
            break;
        case TCloseAction::caHide:
            ::ShowWindow(window_, SW_HIDE);
            break;
        case TCloseAction::caMinimize:
            ::ShowWindow(window_, SW_MINIMIZE);
            break;
        case TCloseAction::caFree:
            // TApplication::Run deletes the main form after its loop, so here it is only hidden.
            // Deleting another form destroys this FormWindow with it, so no member may be touched
            // between the delete and the return.
            if (form_.IsMainForm())
                ::ShowWindow(window_, SW_HIDE); // the program ends
            else
                delete &form_;
            break;
        }
        return 0;
    case WM_COMMAND: {
        // The low half of wParam is the control's identifier, the high half what happened to it.
        const auto it = byId_.find(LOWORD(wParam));
        if (it == byId_.end())
            break;
        const WORD code = HIWORD(wParam);
        if (auto* edit = dynamic_cast<TEdit*>(it->second); edit && code == EN_CHANGE) {
            if (edit->OnChange)
                edit->OnChange();
        } else if (edit && code == EN_KILLFOCUS) {
            if (edit->OnExit)
                edit->OnExit();
        } else if (auto* button = dynamic_cast<TButton*>(it->second);
                   button && code == BN_CLICKED) {
            if (button->OnClick)
                button->OnClick();
        }
        return 0;
    }
    case WmDpiChanged: { // moved to a monitor of another DPI: laid out again, where Windows says
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        // Without resizing, as the rectangle Windows suggests sets the window's size and place
        // next.
        place(HIWORD(wParam), false);
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_ACTIVATE:
        // As a dialog does: the control that had the focus gets it back, else the first tab stop
        // (an edit with its text selected, ready to be typed over).
        if (LOWORD(wParam) == WA_INACTIVE) {
            // Remembered only when it is one of this form's controls; the focus may be nowhere or
            // elsewhere by now.
            const ::HWND focus = ::GetFocus();
            focus_ = ::IsChild(window_, focus) ? focus : nullptr;
        } else {
            ::HWND target = focus_ && ::IsWindow(focus_)
                                ? focus_
                                : ::GetNextDlgTabItem(window_, nullptr, FALSE);
            if (target) {
                ::SetFocus(target);
                ::SendMessageA(target, EM_SETSEL, 0, -1);
            }
        }
        // DefWindowProcA would give the focus to the form's own window, taking it from the
        // control.
        return 0;
    case WM_CTLCOLORSTATIC: // labels and the group box on the dialog's face
        ::SetBkColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_BTNFACE));
        // A system brush, which belongs to Windows and is not to be deleted.
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // The notification codes are negative numbers held in an unsigned field, hence the cast.
        if (header->code != UINT(UDN_DELTAPOS))
            break;
        // Only the sign of iDelta counts. Holding an arrow makes the control report larger steps,
        // yet a delta of 5 is still one step of +1; how far a step goes is up to TUpDown.
        const auto it = byId_.find(int(header->idFrom));
        if (it != byId_.end())
            if (auto* upDown = dynamic_cast<TUpDown*>(it->second))
                upDown->Step(reinterpret_cast<const NMUPDOWN*>(lParam)->iDelta > 0 ? +1 : -1);
        return TRUE; // the position is TUpDown's: the control's own stays where it is
    }
    default:
        break;
    }
    return ::DefWindowProcA(window_, message, wParam, lParam);
}

// True means the message has been dealt with, and the loop must not dispatch it again. Returning
// at once matters too: a handler run inside IsDialogMessageA may have deleted the form, and with
// it the set's entry the loop stands on.
bool isDialogMessage(MSG& message) {
    for (FormWindow* form : forms()) {
        const ::HWND window = form->handle();
        if (::IsWindowVisible(window) &&
            (message.hwnd == window || ::IsChild(window, message.hwnd)) &&
            ::IsDialogMessageA(window, &message))
            return true;
    }
    return false;
}

// The window is built within this initialiser, and building it calls AddControl on the form.
// Members of TForm that AddControl uses must therefore be declared before window_.
TForm::TForm(const FormLayout* layout, TApplication* owner)
    : owner_(owner), window_(std::make_unique<FormWindow>(*this, layout)) {}

TForm::~TForm() = default;

HWND TForm::Handle() const {
    return HWND(window_->handle());
}

void TForm::Show() {
    window_->show();
}

void TForm::Hide() {
    ::ShowWindow(window_->handle(), SW_HIDE);
}

bool TForm::Visible() const {
    return ::IsWindowVisible(window_->handle()) != 0;
}

// Sent, not posted: the close handler has run when this returns. Where it answers caFree for a
// form that is not the main one, the form is deleted by then and must not be used again.
void TForm::Close() {
    ::SendMessageA(window_->handle(), WM_CLOSE, 0, 0);
}

// Windows may refuse the foreground to a program the user is not working with.
void TForm::BringToFront() {
    ::BringWindowToTop(window_->handle());
    ::SetForegroundWindow(window_->handle());
}

// The window keeps the handles without owning them, so the icon must live as long as the form
// shows it. An empty icon takes the present one away.
void TForm::SetIcon(const TIcon& icon) {
    ::SendMessageA(window_->handle(), WM_SETICON, ICON_BIG,
                   LPARAM(icon.Empty() ? nullptr : icon.data()->icon));
    ::SendMessageA(window_->handle(), WM_SETICON, ICON_SMALL,
                   LPARAM(icon.Empty() ? nullptr : icon.data()->small));
}

} // namespace platform
