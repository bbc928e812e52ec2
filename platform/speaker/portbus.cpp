/*
 * Serves the process's current port bus, or a silent emulated timer while none is set.
 */
#include "portbus.h"

#include "pit.h"
#include "speaker_devices.h"

namespace platform {
namespace {

PortBus* current = nullptr;

PortBus& silentBus() {
    static NoOutput nothing;
    static EmulatedPit pit(nothing);
    return pit;
}

} // namespace

PortBus& processPortBus() {
    return current ? *current : silentBus();
}

// The bus is borrowed, not owned; null restores the silent one.
void setProcessPortBus(PortBus* bus) {
    current = bus;
}

} // namespace platform
