/*
 * Turns arrow clicks and the watched edit's Up and Down keys into calls of one callback, onStep,
 * and keeps no position of its own. Both paths meet in step(), so the receiver cannot tell a click
 * from a key. The keys arrive through an event filter on the edit.
 */
#include "updown_widget.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace platform {

UpDownWidget::UpDownWidget(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    setFocusPolicy(Qt::NoFocus);
    for (QToolButton* b : {up_, down_}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

void UpDownWidget::NameFor(const QString& cell) {
    setAccessibleName(cell + QStringLiteral(", up-down"));
    up_->setAccessibleName(cell + QStringLiteral(", up"));
    down_->setAccessibleName(cell + QStringLiteral(", down"));
}

void UpDownWidget::Watch(QLineEdit* buddy) {
    // The old edit loses the filter first, so its keys no longer step; null just ends the
    // watching.
    if (buddy_)
        buddy_->removeEventFilter(this);
    buddy_ = buddy;
    if (buddy_)
        buddy_->installEventFilter(this);
}

void UpDownWidget::step(int delta) {
    if (onStep)
        onStep(delta);
}

void UpDownWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        // Set before the callback, so a show event raised inside it cannot run it twice.
        shown_ = true;
        if (onFirstShown)
            onFirstShown();
    }
}

bool UpDownWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? +1 : -1);
            // Consumed, so the edit does not act on the key as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDownWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    // The lower arrow takes the odd pixel: a height of 21 gives 10 and 11.
    down_->setGeometry(0, half, width(), height() - half);
}

} // namespace platform
