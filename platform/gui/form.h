#pragma once

#include "application.h"
#include "controls.h"
#include "form_layout.h"
#include "icons.h"
#include "window_messages.h"

#include <map>
#include <memory>
#include <string>

namespace platform {

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class FormWindow; // the GUI backend's window

// A form: a top-level window, built from its layout, whose creation handler runs once it is
// built, and whose close handler decides what a request to close it does. Its handlers' errors
// go to the application that owns it; a form without one (a component's bare owner, a test's)
// lets them through to its caller.
class TForm {
public:
    // Without a layout the form is a bare window (a component's owner).
    explicit TForm(const FormLayout* layout = nullptr, TApplication* owner = nullptr);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    // Runs FormCreate; an error in it is shown in the standard error box and the program goes on.
    void DoCreate();

    // The form's window handle: the system's on Windows, where components may replace the
    // window's procedure; elsewhere a name for the form. It names no window once the form is gone.
    HWND Handle() const;

    // Shows the form, centred on the screen the first time; later showings keep the place it had
    // when it was hidden.
    void Show();
    void Hide();
    bool Visible() const;
    // As the window's close button: FormClose decides.
    void Close();
    // Brings the shown form to the front and gives it the focus.
    void BringToFront();
    void SetIcon(const TIcon& icon);

    // A control of the layout by name, or null.
    template <class Control> Control* FindControl(const std::string& name) const {
        auto it = controls_.find(name);
        return it == controls_.end() ? nullptr : dynamic_cast<Control*>(it->second.get());
    }

    FormWindow& Window() const { return *window_; }
    // Whether this is its application's main form, whose going ends the program.
    bool IsMainForm() const { return owner_ && owner_->MainForm() == this; }

    // Runs an event handler of the form: an error it raises goes to the owner's error box.
    template <class Handler> void RunHandler(Handler&& handler) {
        if (owner_)
            owner_->RunHandler(std::forward<Handler>(handler));
        else
            handler();
    }

    // For the backend: a request to close the form. Asks FormClose and returns its answer, which
    // the backend carries out; freeing the main form ends the program. An error in FormClose is
    // shown as a handler's and the form stays (caNone).
    TCloseAction CloseRequested();
    // For the backend: the controls it built.
    void AddControl(std::unique_ptr<TControl> control);

protected:
    virtual void FormCreate() {}
    // Every request to close the form comes here first; the default frees it, and for the main
    // form that ends the program.
    virtual void FormClose(TCloseAction& action) { action = TCloseAction::caFree; }

private:
    friend class TApplication; // adopts its main form
    TApplication* owner_;
    std::map<std::string, std::unique_ptr<TControl>> controls_;
    std::unique_ptr<FormWindow> window_; // after the controls: destroyed before them
};

} // namespace platform
