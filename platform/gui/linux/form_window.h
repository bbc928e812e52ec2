#pragma once

#include "platform/gui/form.h"

#include <QWidget>

namespace platform {

// A form's window on Qt: a top-level QWidget holding the layout's controls (named as in the
// layout, so tests and tools find them).
class FormWindow : public QWidget {
    Q_OBJECT
public:
    FormWindow(TForm& form, const FormLayout* layout);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build(const FormLayout& layout);

    TForm& form_;
    bool shownBefore_ = false;
};

} // namespace platform
