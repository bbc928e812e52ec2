#pragma once

#include "window_messages.h"

#include <QWidget>

namespace platform {

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// A form: a top-level window whose creation handler runs once it is built, and whose close handler
// decides what a request to close it does.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    // Runs FormCreate; an error in it is shown in the standard error box and the program goes on.
    void DoCreate();

    // The form's window handle; its messages go through a procedure that components may replace
    // (SetWindowProc) and chain to (CallWindowProc). The handle names no window once the form is
    // gone.
    HWND Handle() const { return window_.handle(); }

protected:
    virtual void FormCreate() {}
    // Every request to close the form comes here first; the default frees it, and for the main form
    // that ends the program.
    virtual void FormClose(TCloseAction& action) { action = TCloseAction::caFree; }

    void closeEvent(QCloseEvent* event) override;

private:
    WindowSlot window_;
};

} // namespace platform
