#pragma once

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

protected:
    virtual void FormCreate() {}
    // Every request to close the form comes here first; the default frees it, and for the main form
    // that ends the program.
    virtual void FormClose(TCloseAction& action) { action = TCloseAction::caFree; }

    void closeEvent(QCloseEvent* event) override;
};

} // namespace platform
