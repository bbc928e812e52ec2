#include "updown_widget.h"

#include "platform/gui/controls.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

#include <algorithm>

namespace platform {
namespace {

QString groupSeparator() {
    const QString s = QLocale::system().groupSeparator();
    return s.isEmpty() ? QStringLiteral(",") : s;
}

} // namespace

UpDownWidget::UpDownWidget(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    setFocusPolicy(Qt::NoFocus);
    for (QToolButton* b : {up_, down_}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void UpDownWidget::SetAssociate(QLineEdit* buddy) {
    if (buddy_)
        buddy_->removeEventFilter(this);
    buddy_ = buddy;
    if (buddy_)
        buddy_->installEventFilter(this);
    Place();
}

void UpDownWidget::SetRange(qint16 min, qint16 max) {
    min_ = min;
    max_ = max;
    if (attached_)
        SetPosition(position_);
}

qint16 UpDownWidget::Position() {
    if (attached_ && buddy_) {
        const auto parsed = ParseText(buddy_->text());
        if (parsed && *parsed >= min_ && *parsed <= max_)
            position_ = qint16(*parsed);
    }
    return position_;
}

void UpDownWidget::SetPosition(qint16 value) {
    if (!attached_) {
        position_ = value; // kept until the control is attached
        return;
    }
    position_ = std::clamp(value, min_, max_);
    if (buddy_)
        buddy_->setText(FormatPosition(position_)); // unchanged text emits no change
}

void UpDownWidget::Attach() {
    if (attached_)
        return;
    attached_ = true;
    Place();
    SetPosition(position_);
}

QString UpDownWidget::FormatPosition(qint16 value) {
    return QString::fromStdString(TUpDown::FormatPosition(value, groupSeparator().toStdString()));
}

std::optional<int> UpDownWidget::ParseText(const QString& text) {
    return TUpDown::ParseText(text.toStdString(), groupSeparator().toStdString());
}

void UpDownWidget::Step(int delta) {
    if (!attached_)
        return;
    SetPosition(qint16(std::clamp(int(Position()) + delta, int(min_), int(max_))));
}

void UpDownWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Attach();
}

bool UpDownWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && attached_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDownWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

// At the buddy's right edge, as tall as the buddy.
void UpDownWidget::Place() {
    if (!buddy_ || buddy_->parentWidget() != parentWidget())
        return;
    const QRect b = buddy_->geometry();
    setGeometry(b.right() + 1, b.top(), width(), b.height());
}

} // namespace platform
