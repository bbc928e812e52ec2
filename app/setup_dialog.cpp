// The main form as the setup dialog: the up-downs and the handlers of its controls.
#include "main_form.h"

#include "platform/gui/application.h"
#include "platform/gui/icons.h"
#include "settings/inifile.h"
#include "settings/names.h"

#include <array>
#include <string>

namespace Main {
namespace names = settings::names;

// The controls' look and places come from the layout; here they get their handlers and ranges.
void TfrmMain::SetUpDialog() {
    SetIcon(platform::LoadAppIcon("traffic-cone"));
    BitBtn1->OnClick = [this] { BitBtn1Click(); };
    btnTest1->OnClick = [this] { btnTest1Click(); };
    btnTest2->OnClick = [this] { btnTest2Click(); };
    btnTest3->OnClick = [this] { btnTest3Click(); };

    edits_ = {{{edOne1, edTwo1, edThree1}, {edOne2, edTwo2, edThree2}, {edOne3, edTwo3, edthree3}}};
    upDowns_ = {
        {{UpDown1, UpDown2, UpDown3}, {UpDown4, UpDown5, UpDown6}, {UpDown7, UpDown8, UpDown9}}};
    // A screen reader names each control by its row and column, which the eye takes from the
    // dialog's layout.
    const std::array<platform::TButton*, 3> tests = {btnTest1, btnTest2, btnTest3};
    for (std::size_t signal = 0; signal < 3; ++signal) {
        const std::string caption = names::Signals[signal].caption;
        tests[signal]->SetAccessibleName("Test " + caption);
        for (std::size_t step = 0; step < 3; ++step) {
            platform::TUpDown* upDown = upDowns_[signal][step];
            upDown->SetAssociate(edits_[signal][step]);
            upDown->SetRange(1, 4000);
            upDown->SetPosition(1);
            const std::string cell = caption + ", tone " + std::to_string(step + 1);
            edits_[signal][step]->SetAccessibleName(cell + ", Hz");
            upDown->SetAccessibleName(cell);
            // Left with a text that is not the frequency written (5000, abc, 2.5), the edit shows
            // the one that is.
            edits_[signal][step]->OnExit = [upDown] { upDown->Settle(); };
        }
    }
    edOne1->OnChange = [this] { edOne1Change(); };
    edTwo1->OnChange = [this] { edTwo1Change(); };
    edThree1->OnChange = [this] { edThree1Change(); };
    edOne2->OnChange = [this] { edOne2Change(); };
    edTwo2->OnChange = [this] { edTwo2Change(); };
    edThree2->OnChange = [this] { edThree2Change(); };
    edOne3->OnChange = [this] { edOne3Change(); };
    edTwo3->OnChange = [this] { edTwo3Change(); };
    edthree3->OnChange = [this] { edthree3Change(); };
}

void TfrmMain::BitBtn1Click() {
    Close();
}

void TfrmMain::RequestSignal(std::size_t signal) {
    RunHandler([&] {
        settings::TIniFile ini(context_.profile, names::FileName);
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
    if (loadingSettings_)
        return;
    RunHandler([&] {
        settings::TIniFile ini(context_.profile, names::FileName);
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
