// The dialog's handlers and its first showing, on the offscreen platform.
#include "app/main_form.h"
#include "form_context.h"
#include "platform/gui/thread.h"
#include "platform/profile/profile.h"
#include "platform/speaker/emulated_speaker.h"
#include "platform/speaker/pit.h"

#include <gtest/gtest.h>

using testsupport::readAll;

namespace {

class SetupDialogForm : public testing::Test {
protected:
    testsupport::FormContext context;
    std::string ini() const { return context.ini(); }
    std::optional<std::string> entry(const char* section, const char* key) {
        return platform::profile::lookup(readAll(ini()), section, key);
    }
};

TEST_F(SetupDialogForm, FirstShowingWritesTheKeptPositionsBackAndLaterShowingsNothing) {
    testsupport::writeAll(ini(), "[Call]\nOne=440\nTwo=1\n[Sale]\nTwo=5000\nThree=69000\n"
                                 "[Error]\nThree=-1\n");
    platform::NoOutput silence;
    platform::EmulatedPit bus{silence};
    Main::TfrmMain form(context(bus));
    form.DoCreate();
    context.app.EndThreads(); // no loop runs here: end the poll thread it started
    EXPECT_EQ(form.edOne1->Text(), "1") << "start-up only keeps the positions";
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
    form.Show();
    form.btnTest2->Click();
    EXPECT_EQ(entry("Main", "DoSale"), "1");
    form.edTwo1->SetText("1,500");
    EXPECT_EQ(entry("Call", "Two"), "1500");
    form.edTwo1->SetText("9999");
    EXPECT_EQ(entry("Call", "Two"), "1500") << "the up-down's position, not the text";
    form.BitBtn1->Click();
    EXPECT_FALSE(form.Visible()) << "Cancel hides the form";
}

} // namespace
