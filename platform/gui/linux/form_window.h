#pragma once

#include "platform/gui/form.h"
#include "platform/gui/window_messages.h"

#include <QWidget>

namespace platform {

// A form's window on Qt: a top-level QWidget holding the layout's controls (named as in the
// layout, so tests and tools find them), with the form's slot in the window-message table.
class FormWindow : public QWidget {
    Q_OBJECT
public:
    FormWindow(TForm& form, const FormLayout* layout);

    HWND handle() const { return slot_.handle(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build(const FormLayout& layout);

    TForm& form_;
    WindowSlot slot_;
    bool shownBefore_ = false;
};

} // namespace platform
