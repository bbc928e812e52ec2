// One poll against a recording bus and a temporary profile file.
#include "app/main_form.h"
#include "form_context.h"
#include "platform/gui/application.h"
#include "platform/gui/thread.h"
#include "tests/support/recording_bus.h"

#include <gtest/gtest.h>

#include <array>

using testsupport::RecordingBus;

namespace {

// The nine tone settings are the program's globals: a test that sets them gives them back.
class KeptToneSettings {
public:
    // The snapshot is taken as the object is built, and the destructor writes it back, so a test
    // that leaves early through an ASSERT still restores the globals.
    KeptToneSettings() : kept_(values()) {}
    ~KeptToneSettings() {
        for (std::size_t i = 0; i < kept_.size(); ++i)
            *settings()[i] = kept_[i];
    }

private:
    // Saving and restoring both index this one list, so slot i of the copy belongs to the same
    // global each time. A setting missing here would leak from one test into the next.
    static std::array<std::int32_t*, 9> settings() {
        using namespace Main;
        return {&CallOne,   &CallTwo,  &CallThree, &SaleOne,   &SaleTwo,
                &SaleThree, &ErrorOne, &ErrorTwo,  &ErrorThree};
    }
    static std::array<std::int32_t, 9> values() {
        std::array<std::int32_t, 9> v{};
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = *settings()[i];
        return v;
    }
    std::array<std::int32_t, 9> kept_;
};

class CheckCommands : public testing::Test {
protected:
    KeptToneSettings keptSettings;
    testsupport::FormContext context;
    RecordingBus bus;
    // Built on context and bus, so it must go before them: TearDown resets it while both still
    // exist.
    std::unique_ptr<Main::TfrmMain> form;

    void SetUp() override {
        form = std::make_unique<Main::TfrmMain>(context(bus));
        bus.accesses.clear();
    }
    void TearDown() override { form.reset(); }
    std::string ini() const { return context.ini(); }
    // The divisors loaded into the counter, in order.
    std::vector<unsigned> divisors() const {
        // A divisor arrives as two writes in a row to port 0x42, low byte first: 0xB0 then 0x04
        // gives 176 + 4 * 256 = 1200. The extra ++i steps over the high byte, so it isn't taken as
        // the low byte of another pair.
        std::vector<unsigned> out;
        for (std::size_t i = 0; i + 1 < bus.accesses.size(); ++i)
            if (bus.accesses[i].port == 0x42 && bus.accesses[i + 1].port == 0x42)
                out.push_back(bus.accesses[i].value | bus.accesses[i + 1].value << 8), ++i;
        return out;
    }
};

struct StepCase {
    std::int32_t setting;
    unsigned divisor; // 0: the step switches the speaker off
};

class ToneSteps : public CheckCommands, public testing::WithParamInterface<StepCase> {};

TEST_P(ToneSteps, UseTheLow16BitsOfEachSetting) {
    Main::ErrorOne = Main::ErrorTwo = Main::ErrorThree = GetParam().setting;
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\nDoError=1\n");
    form->CheckCommands();
    const unsigned d = GetParam().divisor;
    const std::vector<unsigned> expected =
        d ? std::vector<unsigned>(3, d) : std::vector<unsigned>();
    EXPECT_EQ(divisors(), expected);
    EXPECT_EQ(bus.control & 3, 0) << "off after the signal";
    EXPECT_EQ(testsupport::readAll(ini()), "[Main]\nEndprogram=0\nDoError=0\n");
}

// 65536 + 1000 keeps 1000 in its low 16 bits, and 1200000 / 1000 = 1200. -1 becomes 65535, giving
// 18. 1 gives 1200000, whose own low 16 bits are 20352. 65536 becomes 0, so no divisor is loaded.
INSTANTIATE_TEST_SUITE_P(Settings, ToneSteps,
                         testing::Values(StepCase{1000, 1200}, StepCase{65536 + 1000, 1200},
                                         StepCase{-1, 18}, StepCase{1, 20352}, StepCase{65536, 0}));

TEST_F(CheckCommands, FrequenciesComeFromStartUpNotFromTheFile) {
    testsupport::writeAll(ini(), "[Call]\nOne=1000\nTwo=$7D0\nThree=500Hz\n");
    form->DoCreate();
    context.app.EndThreads(); // no loop runs here: end the poll thread it started
    EXPECT_EQ(Main::CallOne, 1000);
    EXPECT_EQ(Main::CallTwo, 2000);
    EXPECT_EQ(Main::CallThree, 1) << "not a number: the default";
    // Had the poll taken One from the file, the first divisor would be 1200000 / 4000 = 300. The
    // 1200 expected below shows that the 1000 read by DoCreate still holds.
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\nDoCall=1\n[Call]\nOne=4000\n");
    bus.accesses.clear();
    form->CheckCommands();
    EXPECT_EQ(divisors(), (std::vector<unsigned>{1200, 600, 20352}));
}

} // namespace
