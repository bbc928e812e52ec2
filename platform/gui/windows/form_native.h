#pragma once

#include "win32.h"

#include "platform/gui/form.h"

#include <map>
#include <vector>

namespace platform {

class WinUpDown;

// A form's window on Windows: a top-level window of class "TForm" with the layout's controls as
// its children, laid out in pixels at 96 dpi scaled to its monitor's DPI, in the layout's font,
// and laid out again when it moves to a monitor of another DPI (WM_DPICHANGED).
class FormWindow {
public:
    FormWindow(TForm& form, const FormLayout* layout);
    ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    ::HWND handle() const { return window_; }
    void show();

private:
    static LRESULT CALLBACK procedure(::HWND window, ::UINT message, ::WPARAM wParam,
                                      ::LPARAM lParam);
    LRESULT handle(::UINT message, ::WPARAM wParam, ::LPARAM lParam);
    void build(const FormLayout& layout);
    // Sets the font, the children's places and sizes and the window's client size for `dpi`.
    void place(int dpi, bool resizeWindow);
    int dpi() const;
    void fitToText(::HWND label) const;

    struct Placed {
        ::HWND child;
        RECT at; // at 96 dpi, from the form's corner
        ControlKind kind;
    };
    std::vector<Placed> placed_;
    const FormLayout* layout_ = nullptr;
    TForm& form_;
    ::HWND window_ = nullptr;
    HFONT font_ = nullptr;
    std::map<int, TControl*> byId_;
    std::vector<WinUpDown*> upDowns_;
    bool shownBefore_ = false;
    ::HWND focus_ = nullptr; // the control that had the focus when the form was last active
};

// The system asks the program to end (the session ends): the running application's
// EndAtSystemRequest; nothing before it is made.
void endAtSystemRequest();

// Gives a key message to the shown form it is for, as a dialog takes it (Tab, Escape, arrows);
// true when it was taken.
bool isDialogMessage(MSG& message);

} // namespace platform
