// The visual cue on Windows: not there yet (the notification area's balloons would carry it).
#include "platform/gui/visual_cue.h"

#include "platform/base/diagnostics.h"

namespace platform {
namespace {

class NoCue : public VisualCue {
public:
    void show(const std::string&) override {
        report_.failed("desktop notifications are not available on Windows; signals are not shown");
    }

private:
    ReportOnce report_{"visual cue"};
};

} // namespace

std::unique_ptr<VisualCue> newNotificationCue() {
    return std::make_unique<NoCue>();
}

} // namespace platform
