#include "tray_shell.h"

namespace platform {
namespace {

TrayShell* installed = nullptr; // GUI thread only

} // namespace

TrayShell& Shell() {
    return installed ? *installed : desktopShell();
}

void SetShell(TrayShell* shell) {
    installed = shell;
}

} // namespace platform
