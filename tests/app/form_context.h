#pragma once

// What a main form under test works with: an application object of its own (whose loop never
// runs, so the poll thread's calls wait and end with it), a profile service on a private
// directory, a tray shell that shows nothing, and its own real-time timing. The form's speaker
// bus is the test's.
#include "app/main_form.h"
#include "tests/support/tempdir.h"

namespace testsupport {

class SilentShell : public platform::TrayShell {
public:
    bool notify(std::uint32_t, const platform::NotifyIconData&) override { return true; }
    void setHostMenu(platform::HWND, std::uint32_t, platform::TPopupMenu*) override {}
    platform::WndProc attach(platform::TForm&, std::uint32_t, platform::WndProc) override {
        return [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) {
            return platform::LRESULT(0);
        };
    }
    void detach(platform::HWND, std::uint32_t, platform::WndProc) override {}
    void foreground(platform::HWND) override {}
};

struct FormContext {
    TempDir dir;
    platform::profile::Service profile{dir.path().string()};
    SilentShell shell;
    platform::RealtimeTiming realtime;
    platform::TApplication app; // last: it ends its workers before the rest goes

    Main::TFormContext operator()(platform::PortBus& bus) {
        return {app, profile, bus, shell, realtime};
    }
    std::string ini() const { return dir.file("Sonquel.Ini"); }
};

} // namespace testsupport
