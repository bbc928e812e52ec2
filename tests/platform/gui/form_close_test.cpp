// A form's close handler that raises: its error goes to the application's error report, as any
// handler's, and the form stays as it was; one that does not raise is obeyed.
#include "platform/gui/form.h"
#include "tests/support/stderr_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class ClosingForm : public platform::TForm {
public:
    explicit ClosingForm(platform::TApplication& app) : TForm(nullptr, &app) {}
    bool raise = true;

protected:
    void FormClose(platform::TCloseAction& action) override {
        if (raise)
            throw std::runtime_error("The close handler failed");
        action = platform::TCloseAction::caHide;
    }
};

TEST(FormClose, AnErrorInTheHandlerIsReportedAndTheFormStaysShown) {
    platform::TApplication app;
    int argc = 1;
    char name[] = "test_platform_gui", *argv[] = {name, nullptr};
    app.Initialize(argc, argv); // on the offscreen platform: the report goes to standard error
    ClosingForm form(app);
    form.Show();
    testsupport::StderrCapture err;
    form.Close();
    EXPECT_NE(err.text().find("The close handler failed."), std::string::npos);
    EXPECT_TRUE(form.Visible());
    form.raise = false;
    form.Close();
    EXPECT_FALSE(form.Visible());
}

} // namespace
