#pragma once

#include "tray_shell.h"

#include <cstdint>
#include <memory>
#include <string>

// A cue for the eye beside the sound, for noisy shops and cashiers who are hard of hearing: a
// desktop notification naming each signal played ("Sale OK"), each replacing the one before
// rather than stacking. It is shown after the sound and never waited for. On Linux it goes to
// the freedesktop notification service on the session bus; where there is none (no bus, no
// service) that is said once, and the cue is tried again with the next signal. On Windows it is
// a balloon from the tray icon, which the program attaches once it has one.
namespace platform {

class VisualCue {
public:
    virtual ~VisualCue() = default;
    virtual void show(const std::string& signal) = 0;
    // The tray icon a cue shown as its balloon comes from (Windows); the others need none.
    virtual void attach(TrayShell&, HWND, std::uint32_t) {}
};

// The cue a visual-cue setting asks for ("none", empty, or "notification"); null for none. Made
// on the GUI thread once the application object is initialised, and used there.
std::unique_ptr<VisualCue> newVisualCue(const std::string& setting);
// The notification cue of each system's backend.
std::unique_ptr<VisualCue> newNotificationCue();

} // namespace platform
