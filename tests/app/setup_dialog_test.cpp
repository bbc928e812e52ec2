// The dialog's handlers and its first showing, on the offscreen platform.
#include "app/main_form.h"
#include "form_context.h"
#include "platform/gui/thread.h"
#include "platform/profile/profile.h"
#include "platform/speaker/emulated_speaker.h"
#include "platform/speaker/pit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <map>
#include <string>

using testsupport::readAll;

namespace {

class SetupDialogForm : public testing::Test {
protected:
    testsupport::FormContext context;
    std::string ini() const { return context.ini(); }
    // Reads the file afresh on each call, so it shows what has reached the disk, and gives nullopt
    // for a key that is absent.
    std::optional<std::string> entry(const char* section, const char* key) {
        return platform::profile::lookup(readAll(ini()), section, key);
    }
};

TEST_F(SetupDialogForm, FirstShowingWritesTheKeptPositionsBackAndLaterShowingsNothing) {
    // The values take different paths: 440 is in range, 5000 is above the maximum of 4000, 69000 -
    // 65536 leaves 3464, -1 falls below the minimum of 1, and Two=1 equals what the edit already
    // shows.
    testsupport::writeAll(ini(), "[Call]\nOne=440\nTwo=1\n[Sale]\nTwo=5000\nThree=69000\n"
                                 "[Error]\nThree=-1\n");
    platform::NoOutput silence;
    platform::EmulatedPit bus{silence};
    Main::TfrmMain form(context(bus));
    form.DoCreate();
    context.app.EndThreads(); // no loop runs here: end the poll thread it started
    EXPECT_EQ(form.edOne1->Text(), "1") << "start-up only keeps the positions";
    // Taken before the first showing, so it still holds 5000 and 69000. Put back below, it would
    // be changed by a later showing that wrote the positions again.
    const std::string afterStart = readAll(ini());

    form.Show();
    EXPECT_EQ(form.edOne1->Text(), "440");
    EXPECT_EQ(entry("Call", "One"), "440");
    EXPECT_EQ(form.edTwo2->Text(), "4,000");
    EXPECT_EQ(entry("Sale", "Two"), "4000") << "clamped to the range, then written back";
    EXPECT_EQ(entry("Error", "Three"), "-1") << "clamped to 1, which the edit already showed";
    EXPECT_EQ(form.edThree2->Text(), "3,464") << "69000's low 16 bits";
    EXPECT_EQ(entry("Sale", "One"), std::nullopt) << "an unchanged edit writes nothing";

    form.Hide();
    testsupport::writeAll(ini(), afterStart);
    form.Show();
    EXPECT_EQ(readAll(ini()), afterStart) << "later showings write nothing";
}

TEST_F(SetupDialogForm, HandlersWriteTheFile) {
    platform::NoOutput silence;
    platform::EmulatedPit bus{silence};
    Main::TfrmMain form(context(bus));
    // Without DoCreate no poll thread is started, so nothing clears the DoSale flag before it is
    // checked.
    form.Show();
    form.btnTest2->Click();
    EXPECT_EQ(entry("Main", "DoSale"), "1");
    form.edTwo1->SetText("1,500");
    EXPECT_EQ(entry("Call", "Two"), "1500");
    // 9999 lies above the maximum of 4000, so the up-down keeps 1500.
    form.edTwo1->SetText("9999");
    EXPECT_EQ(entry("Call", "Two"), "1500") << "the up-down's position, not the text";
    form.BitBtn1->Click();
    EXPECT_FALSE(form.Visible()) << "Cancel hides the form";
}

// What a screen reader reads off the dialog: every control it can reach has a name, no two the
// same, each saying the row and column the eye takes from the layout; the captions stay.
TEST_F(SetupDialogForm, EveryControlHasItsOwnAccessibleName) {
    platform::NoOutput silence;
    platform::EmulatedPit bus{silence};
    Main::TfrmMain form(context(bus));
    form.Show();
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmMain")
            window = w;
    ASSERT_NE(window, nullptr);
    std::map<std::string, std::string> named; // name -> the control's object name
    int controls = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Labels and plain containers are passed over. The up-downs are recognised by class name,
        // and their arrows count as controls of their own.
        const bool control = qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) ||
                             QByteArray(w->metaObject()->className()).contains("UpDown");
        if (!control)
            continue;
        ++controls;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr) << w->objectName().toStdString();
        const std::string name = a->text(QAccessible::Name).toStdString();
        EXPECT_FALSE(name.empty()) << w->objectName().toStdString();
        EXPECT_NE(a->role(), QAccessible::NoRole) << name;
        // emplace keeps the first entry when a name comes twice, so the message can name both
        // controls.
        const auto [at, fresh] = named.emplace(name, w->objectName().toStdString());
        EXPECT_TRUE(fresh) << "'" << name << "' names " << at->second << " and "
                           << w->objectName().toStdString();
    }
    // The fixed total of 40 also catches a filter that matches too little: with no control found,
    // the loop above would check nothing and pass.
    EXPECT_EQ(controls, 9 + 9 * 3 + 3 + 1)
        << "nine edits, nine up-downs of two arrows, three Test buttons, Cancel";
    EXPECT_TRUE(named.contains("Call, tone 2, down"));
    // For a missing name operator[] gives an empty string, which fails the comparison.
    EXPECT_EQ(named["Sale OK, tone 2, Hz"], "edTwo2");
    EXPECT_EQ(named["Error, tone 3, up-down"], "UpDown9");
    EXPECT_EQ(named["Test Call"], "btnTest1");
    EXPECT_EQ(form.btnTest1->Name(), "btnTest1");
}

} // namespace
