#pragma once

#include <QWidget>

#include <optional>

class QLineEdit;
class QToolButton;

namespace platform {

// The up-down control on Qt (platform::TUpDown says what it does): two arrow buttons beside a
// QLineEdit buddy.
class UpDownWidget : public QWidget {
    Q_OBJECT
public:
    explicit UpDownWidget(QWidget* parent = nullptr);

    void SetAssociate(QLineEdit* buddy);

    void SetRange(qint16 min, qint16 max);

    // Before the control is attached the position is only kept; attaching applies the range to it.
    qint16 Position();
    void SetPosition(qint16 value);

    bool Attached() const { return attached_; }
    // Attaches to the buddy now; showing the control the first time does it by itself.
    void Attach();

    // The text the control writes for a position, and the position a text stands for, with the
    // system's thousands separator.
    static QString FormatPosition(qint16 value);
    static std::optional<int> ParseText(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int delta);
    void Place();

    QLineEdit* buddy_ = nullptr;
    QToolButton* up_;
    QToolButton* down_;
    qint16 min_ = 0, max_ = 100, position_ = 0;
    bool attached_ = false;
};

} // namespace platform
