#include "form.h"

#include "application.h"

#include <QCloseEvent>

namespace platform {

TForm::TForm(QWidget* parent)
    : QWidget(parent), window_([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; },
                               [this] {
                                   if (isVisible()) {
                                       raise();
                                       activateWindow();
                                   }
                               }) {}

void TForm::DoCreate() {
    RunHandler([this] { FormCreate(); });
}

void TForm::closeEvent(QCloseEvent* event) {
    TCloseAction action = TCloseAction::caFree;
    FormClose(action);
    switch (action) {
    case TCloseAction::caNone:
        event->ignore();
        return;
    case TCloseAction::caHide:
        event->accept();
        return; // accepting a close hides the window
    case TCloseAction::caMinimize:
        event->ignore();
        showMinimized();
        return;
    case TCloseAction::caFree:
        event->accept();
        if (Application().MainForm() == this)
            Application().Terminate();
        else
            deleteLater();
        return;
    }
}

} // namespace platform
