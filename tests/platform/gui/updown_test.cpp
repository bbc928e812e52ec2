// The up-down control and its buddy edit, on a form built from a layout.
#include "platform/gui/form.h"
#include "platform/gui/linux/form_window.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using platform::ControlKind;

namespace {

// The arrows are laid out at 100, well away from the edit, and 20 high against its 28, so the
// geometry checks below hold only if showing the form has moved and resized them.
const platform::FormLayout layout{
    "frmUpDown",
    "Up-down",
    200,
    60,
    "Sans",
    10,
    {
        {ControlKind::Edit, "ed", "", {8, 8, 57, 28}, "1", 0, false},
        {ControlKind::UpDown, "ud", "", {100, 8, 15, 20}, "", -1, false},
    }};

class UpDownForm {
public:
    // The form comes first because the two references below are bound to controls it holds. The
    // names and types asked for must match the layout, as the results are dereferenced unchecked.
    platform::TForm form{&layout};
    platform::TEdit& edit = *form.FindControl<platform::TEdit>("ed");
    platform::TUpDown& upDown = *form.FindControl<platform::TUpDown>("ud");
    // The control is left unattached, so each test chooses the moment: by Attach, or by showing
    // the form.
    UpDownForm() {
        upDown.SetAssociate(&edit);
        upDown.SetRange(1, 4000);
    }
    QLineEdit* lineEdit() const { return form.Window().findChild<QLineEdit*>("ed"); }
    QWidget* arrows() const { return form.Window().findChild<QWidget*>("ud"); }
};

struct Reading {
    const char* text;
    int position; // what the control reports once its last position was 500
};

class UpDownReading : public testing::TestWithParam<Reading> {};

TEST_P(UpDownReading, ReportsTheBuddysNumberOrKeepsTheLastPosition) {
    UpDownForm f;
    f.upDown.Attach();
    // Written to the edit as well, since the control is attached; the next line then replaces that
    // text.
    f.upDown.SetPosition(500);
    f.edit.SetText(GetParam().text);
    EXPECT_EQ(f.upDown.Position(), GetParam().position) << '"' << GetParam().text << '"';
}
// Commas are ignored wherever they stand, so "12,34" reads as 1234. A number outside 1 to 4000 is
// not clamped but dropped, leaving 500, and so is text with a blank or a plus sign in front.
INSTANTIATE_TEST_SUITE_P(Table, UpDownReading,
                         testing::Values(Reading{"1", 1}, Reading{"4000", 4000},
                                         Reading{"4,000", 4000}, Reading{"1,234", 1234},
                                         Reading{"12,34", 1234}, Reading{"5000", 500},
                                         Reading{"0", 500}, Reading{"-5", 500}, Reading{"", 500},
                                         Reading{"abc", 500}, Reading{"12a", 500},
                                         Reading{" 7", 500}, Reading{"+7", 500},
                                         Reading{"70000", 500}));

TEST(UpDown, KeepsItsPositionUntilAttachedThenClampsAndWritesIt) {
    UpDownForm f;
    int changes = 0;
    f.edit.OnChange = [&] { ++changes; };
    f.upDown.SetPosition(5000);
    EXPECT_EQ(f.edit.Text(), "1") << "nothing is written before the control is attached";
    EXPECT_EQ(f.upDown.Position(), 5000);
    f.form.Show(); // the first showing attaches it
    EXPECT_TRUE(f.upDown.Attached());
    // The 5000 set earlier is clamped to 4000 and written with its separator, in one change of the
    // text.
    EXPECT_EQ(f.edit.Text(), "4,000");
    EXPECT_EQ(changes, 1);
    f.upDown.SetPosition(4000);
    EXPECT_EQ(changes, 1) << "an unchanged text is not set again";
    // QRect::right() is the last column inside the rectangle, so one more is the first column
    // beyond the edit.
    EXPECT_EQ(f.arrows()->geometry().left(), f.lineEdit()->geometry().right() + 1)
        << "at the buddy's right edge";
    EXPECT_EQ(f.arrows()->height(), f.lineEdit()->height());
}

TEST(UpDown, ArrowKeysStepWithinTheRangeWithoutWrapping) {
    UpDownForm f;
    f.upDown.SetPosition(3999);
    f.form.Show();
    QLineEdit* edit = f.lineEdit();
    // The keys go to the edit, not to the arrows: the control has to pick them up from its buddy.
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(f.edit.Text(), "4,000");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(f.edit.Text(), "4,000") << "no wrap-around";
    // This is no number, so the last position, 4000, still counts and one step down gives 3999.
    f.edit.SetText("oops");
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(f.edit.Text(), "3,999") << "steps from the last position";
    f.upDown.SetPosition(1);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(f.edit.Text(), "1");
}

} // namespace
