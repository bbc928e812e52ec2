// The visual cue on Windows: a balloon from the tray icon naming the signal, each replacing the
// one before (the shell shows one balloon per icon). Before an icon is attached there is nowhere
// to show it: that is said once.
#include "platform/gui/visual_cue.h"

#include "platform/base/diagnostics.h"

namespace platform {
namespace {

class BalloonCue : public VisualCue {
public:
    void show(const std::string& signal) override {
        if (!shell_) {
            report_.failed("no tray icon to show signals from");
            return;
        }
        shell_->balloon(window_, id_, "Tillora Sound Driver", signal,
                        TrayShell::Balloon::Information);
    }
    void attach(TrayShell& shell, HWND window, std::uint32_t id) override {
        shell_ = &shell;
        window_ = window;
        id_ = id;
    }

private:
    TrayShell* shell_ = nullptr;
    HWND window_ = 0;
    std::uint32_t id_ = 0;
    ReportOnce report_{"visual cue"};
};

} // namespace

std::unique_ptr<VisualCue> newNotificationCue() {
    return std::make_unique<BalloonCue>();
}

} // namespace platform
