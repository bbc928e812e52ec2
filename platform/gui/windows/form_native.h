#pragma once

#include "win32.h"

#include "platform/gui/form.h"

#include <map>
#include <vector>

namespace platform {

class WinUpDown;

// A form's window on Windows: a top-level window of class "TForm" with the layout's controls as
// its children, laid out in pixels at 96 dpi scaled to the screen's, in the layout's font.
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
    void fitToText(::HWND label) const;

    TForm& form_;
    ::HWND window_ = nullptr;
    HFONT font_ = nullptr;
    std::map<int, TControl*> byId_;
    std::vector<WinUpDown*> upDowns_;
    bool shownBefore_ = false;
    ::HWND focus_ = nullptr; // the control that had the focus when the form was last active
};

// Gives a key message to the shown form it is for, as a dialog takes it (Tab, Escape, arrows);
// true when it was taken.
bool isDialogMessage(MSG& message);

} // namespace platform
