// What every backend's form shares: its creation handler, its answer to a close request, and
// the controls the backend built.
#include "form.h"

#include "application.h"

namespace platform {

void TForm::DoCreate() {
    RunHandler([this] { FormCreate(); });
}

// A close handler that raised leaves the form as it was, its error shown like any handler's.
TCloseAction TForm::CloseRequested() {
    TCloseAction action = TCloseAction::caFree;
    bool raised = true;
    RunHandler([&] {
        FormClose(action);
        raised = false;
    });
    if (raised)
        return TCloseAction::caNone;
    if (action == TCloseAction::caFree && IsMainForm())
        owner_->Terminate();
    return action;
}

void TForm::AddControl(std::unique_ptr<TControl> control) {
    const std::string name = control->Name();
    controls_[name] = std::move(control);
}

} // namespace platform
