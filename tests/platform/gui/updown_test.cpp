// The up-down control and its buddy edit.
#include "platform/gui/linux/updown_widget.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using platform::UpDownWidget;

namespace {

struct Reading {
    const char* text;
    int position; // what the control reports once its last position was 500
};

class UpDownReading : public testing::TestWithParam<Reading> {};

TEST_P(UpDownReading, ReportsTheBuddysNumberOrKeepsTheLastPosition) {
    QWidget form;
    QLineEdit edit(&form);
    UpDownWidget upDown(&form);
    upDown.SetAssociate(&edit);
    upDown.SetRange(1, 4000);
    upDown.Attach();
    upDown.SetPosition(500);
    edit.setText(GetParam().text);
    EXPECT_EQ(upDown.Position(), GetParam().position) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, UpDownReading,
                         testing::Values(Reading{"1", 1}, Reading{"4000", 4000},
                                         Reading{"4,000", 4000}, Reading{"1,234", 1234},
                                         Reading{"12,34", 1234}, Reading{"5000", 500},
                                         Reading{"0", 500}, Reading{"-5", 500}, Reading{"", 500},
                                         Reading{"abc", 500}, Reading{"12a", 500},
                                         Reading{" 7", 500}, Reading{"+7", 500},
                                         Reading{"70000", 500}));

TEST(UpDown, KeepsItsPositionUntilAttachedThenClampsAndWritesIt) {
    QWidget form;
    QLineEdit edit("1", &form);
    UpDownWidget upDown(&form);
    upDown.SetAssociate(&edit);
    upDown.SetRange(1, 4000);
    QSignalSpy changes(&edit, &QLineEdit::textChanged);
    upDown.SetPosition(5000);
    EXPECT_EQ(edit.text(), "1") << "nothing is written before the control is attached";
    EXPECT_EQ(upDown.Position(), 5000);
    form.show(); // the first showing attaches it
    EXPECT_TRUE(upDown.Attached());
    EXPECT_EQ(edit.text(), "4,000");
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(upDown.geometry().left(), edit.geometry().right() + 1) << "at the buddy's right edge";
}

TEST(UpDown, ArrowKeysStepWithinTheRangeWithoutWrapping) {
    QWidget form;
    QLineEdit edit(&form);
    UpDownWidget upDown(&form);
    upDown.SetAssociate(&edit);
    upDown.SetRange(1, 4000);
    upDown.SetPosition(3999);
    form.show();
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.text(), "4,000");
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.text(), "4,000") << "no wrap-around";
    edit.setText("oops");
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.text(), "3,999") << "steps from the last position";
    upDown.SetPosition(1);
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.text(), "1");
}

} // namespace
