// The main form as the setup dialog: its look, the up-downs and the handlers of its controls.
#include "main_form.h"

#include "platform/gui/application.h"
#include "platform/gui/icons.h"
#include "settings/inifile.h"
#include "settings/names.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

namespace Main {
namespace names = settings::names;

void TfrmMain::SetUpDialog() {
    setupUi(this);
    // a fixed dialog border: no resizing, no minimise or maximise box
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(platform::iconFromSvg(":/icons/traffic-cone.svg"));

    // Laid out in pixels at 96 dpi; the font is in points and follows the screen by itself.
    const double scale = logicalDpiY() / 96.0;
    if (scale > 1.01 || scale < 0.99)
        for (QWidget* w : findChildren<QWidget*>())
            w->setGeometry(
                QRectF(w->geometry().topLeft() * scale, w->geometry().size() * scale).toRect());
    setFixedSize(QSizeF(450 * scale, 210 * scale).toSize());
    QFont f = font(); // the nearest available to MS Sans Serif
    f.setStyleHint(QFont::SansSerif);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
    setAutoFillBackground(true);
    for (QLabel* label : {Label1, Label2, Label3})
        label->adjustSize(); // labels size themselves to their text in the font at hand

    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, BitBtn1,
            &QPushButton::click);
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmMain::BitBtn1Click);
    connect(btnTest1, &QPushButton::clicked, this, &TfrmMain::btnTest1Click);
    connect(btnTest2, &QPushButton::clicked, this, &TfrmMain::btnTest2Click);
    connect(btnTest3, &QPushButton::clicked, this, &TfrmMain::btnTest3Click);

    edits_ = {{{edOne1, edTwo1, edThree1}, {edOne2, edTwo2, edThree2}, {edOne3, edTwo3, edthree3}}};
    upDowns_ = {
        {{UpDown1, UpDown2, UpDown3}, {UpDown4, UpDown5, UpDown6}, {UpDown7, UpDown8, UpDown9}}};
    for (std::size_t signal = 0; signal < 3; ++signal)
        for (std::size_t step = 0; step < 3; ++step) {
            platform::TUpDown* upDown = upDowns_[signal][step];
            upDown->SetAssociate(edits_[signal][step]);
            upDown->SetRange(1, 4000);
            upDown->SetPosition(1);
        }
    connect(edOne1, &QLineEdit::textChanged, this, &TfrmMain::edOne1Change);
    connect(edTwo1, &QLineEdit::textChanged, this, &TfrmMain::edTwo1Change);
    connect(edThree1, &QLineEdit::textChanged, this, &TfrmMain::edThree1Change);
    connect(edOne2, &QLineEdit::textChanged, this, &TfrmMain::edOne2Change);
    connect(edTwo2, &QLineEdit::textChanged, this, &TfrmMain::edTwo2Change);
    connect(edThree2, &QLineEdit::textChanged, this, &TfrmMain::edThree2Change);
    connect(edOne3, &QLineEdit::textChanged, this, &TfrmMain::edOne3Change);
    connect(edTwo3, &QLineEdit::textChanged, this, &TfrmMain::edTwo3Change);
    connect(edthree3, &QLineEdit::textChanged, this, &TfrmMain::edthree3Change);
}

// Centred the first time; later showings keep the place the window had when it was hidden.
void TfrmMain::showEvent(QShowEvent* event) {
    if (!shownBefore_) {
        shownBefore_ = true;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            move(std::max(0, (area.width() - width()) / 2),
                 std::max(0, (area.height() - height()) / 2));
        }
    }
    platform::TForm::showEvent(event);
}

void TfrmMain::BitBtn1Click() {
    close();
}

void TfrmMain::RequestSignal(std::size_t signal) {
    platform::RunHandler([&] {
        settings::TIniFile ini(names::FileName);
        ini.WriteBool(names::Main, names::Signals[signal].requestKey, true);
    });
}

void TfrmMain::btnTest1Click() {
    RequestSignal(0);
}
void TfrmMain::btnTest2Click() {
    RequestSignal(1);
}
void TfrmMain::btnTest3Click() {
    RequestSignal(2);
}

// The position the up-down reports for the edit's text, not the text itself.
void TfrmMain::WriteFrequency(std::size_t signal, std::size_t step) {
    platform::RunHandler([&] {
        settings::TIniFile ini(names::FileName);
        ini.WriteInteger(names::Signals[signal].section, names::Steps[step],
                         upDowns_[signal][step]->Position());
    });
}

void TfrmMain::edOne1Change() {
    WriteFrequency(0, 0);
}
void TfrmMain::edTwo1Change() {
    WriteFrequency(0, 1);
}
void TfrmMain::edThree1Change() {
    WriteFrequency(0, 2);
}
void TfrmMain::edOne2Change() {
    WriteFrequency(1, 0);
}
void TfrmMain::edTwo2Change() {
    WriteFrequency(1, 1);
}
void TfrmMain::edThree2Change() {
    WriteFrequency(1, 2);
}
void TfrmMain::edOne3Change() {
    WriteFrequency(2, 0);
}
void TfrmMain::edTwo3Change() {
    WriteFrequency(2, 1);
}
void TfrmMain::edthree3Change() {
    WriteFrequency(2, 2);
}

} // namespace Main
