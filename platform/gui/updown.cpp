/*
 * Holds a 16-bit position and mirrors it as grouped digits in a buddy edit, which the user may
 * also type into. Arrow clicks and the buddy's Up and Down keys go through Step(), which reads the
 * text back with Position(), adds the step and writes the result with SetPosition(). Until
 * Attach(), which a show event runs, a position is only stored, neither clamped nor written to the
 * buddy.
 */
#include "updown.h"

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

TUpDown::TUpDown(QWidget* parent)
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

void TUpDown::SetAssociate(QLineEdit* buddy) {
    if (buddy_)
        buddy_->removeEventFilter(this);
    buddy_ = buddy;
    if (buddy_)
        buddy_->installEventFilter(this);
    Place();
}

void TUpDown::SetRange(qint16 min, qint16 max) {
    min_ = min;
    max_ = max;
    // Brings the stored position into the new range and rewrites the buddy; min must not exceed
    // max, as std::clamp requires.
    if (attached_)
        SetPosition(position_);
}

qint16 TUpDown::Position() {
    if (attached_ && buddy_) {
        const auto parsed = ParseText(buddy_->text());
        // Text that does not parse or lies outside the range leaves the last good position in
        // place.
        if (parsed && *parsed >= min_ && *parsed <= max_)
            position_ = qint16(*parsed);
    }
    return position_;
}

void TUpDown::SetPosition(qint16 value) {
    if (!attached_) {
        position_ = value; // kept until the control is attached
        return;
    }
    position_ = std::clamp(value, min_, max_);
    if (buddy_)
        buddy_->setText(FormatPosition(position_)); // unchanged text emits no change
}

void TUpDown::Attach() {
    if (attached_)
        return;
    // Set first, since SetPosition() only stores its value while this is false; the call below
    // then clamps it and fills the buddy.
    attached_ = true;
    Place();
    SetPosition(position_);
}

QString TUpDown::FormatPosition(qint16 value) {
    // Widened to int, so that -32768 has an absolute value. For -12345 the digits are 12345, the
    // separator goes in at 2 and, with a comma, the result is -12,345.
    QString digits = QString::number(std::abs(int(value)));
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(at, groupSeparator());
    return value < 0 ? "-" + digits : digits;
}

std::optional<int> TUpDown::ParseText(const QString& text) {
    QString plain = text;
    plain.remove(groupSeparator());
    const qsizetype digitsFrom = plain.startsWith('-') ? 1 : 0;
    if (plain.size() == digitsFrom || plain.size() > 10)
        return std::nullopt;
    // isDigit() also accepts the digits of other scripts; the second test leaves only 0 to 9.
    for (qsizetype i = digitsFrom; i < plain.size(); ++i)
        if (!plain[i].isDigit() || plain[i].unicode() > '9')
            return std::nullopt;
    return int(plain.toLongLong()); // at most 10 digits: beyond any range the control takes
}

void TUpDown::Step(int delta) {
    if (!attached_)
        return;
    // Added as int and clamped before narrowing: 32767 + 1 is 32768, which a qint16 cannot hold.
    SetPosition(qint16(std::clamp(int(Position()) + delta, int(min_), int(max_))));
}

void TUpDown::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Attach();
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && attached_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

// At the buddy's right edge, as tall as the buddy.
void TUpDown::Place() {
    // Geometry is relative to the parent, so the buddy's coordinates fit only where both share
    // one.
    if (!buddy_ || buddy_->parentWidget() != parentWidget())
        return;
    const QRect b = buddy_->geometry();
    // QRect::right() is the last column inside: a buddy at x 10 and 50 wide gives 59, so the
    // control starts at 60.
    setGeometry(b.right() + 1, b.top(), width(), b.height());
}

} // namespace platform
