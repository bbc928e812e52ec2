#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

namespace platform {

// The arrows of an up-down control on Qt (platform::TUpDown keeps the position): two buttons,
// and the Up and Down keys of the buddy edit it watches. Each reports a step up (+1) or down (-1).
class UpDownWidget : public QWidget {
    Q_OBJECT
public:
    explicit UpDownWidget(QWidget* parent = nullptr);

    void Watch(QLineEdit* buddy);
    // Names it and its arrows for a screen reader: "<cell>, up-down", "<cell>, up", "<cell>, down".
    void NameFor(const QString& cell);

    std::function<void(int delta)> onStep;
    std::function<void()> onFirstShown;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void step(int delta);

    QLineEdit* buddy_ = nullptr;
    QToolButton* up_;
    QToolButton* down_;
    bool shown_ = false;
};

} // namespace platform
