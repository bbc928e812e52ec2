#pragma once

#include <chrono>
#include <string>

namespace platform {

// Whether the session bus at `address` (DBUS_SESSION_BUS_ADDRESS's form: unix:path=... or
// unix:abstract=..., several separated by ';') lets a client in and answers its first call
// (Hello) within `bound`, or is not there at all (nothing listens: Qt learns that at once). Qt's
// bus connection, which the tray, the screen reader bridge and the notifications use, waits for
// the handshake without a bound and for Hello 25 s: a bus that takes the connection and then
// says nothing (a wedged daemon, a stale address) would hold the driver for ever or for most of a
// minute. An address of another kind is taken as answering.
bool sessionBusAnswers(const std::string& address, std::chrono::milliseconds bound);

// The accessibility bus's address, as the session bus at `sessionBus` gives it
// (org.a11y.Bus's GetAddress) within `bound`; empty where it does not. Qt's screen reader bridge
// connects to that bus without a bound on its handshake.
std::string accessibilityBusAddress(const std::string& sessionBus, std::chrono::milliseconds bound);

// A bus passed over at start is looked for again every few seconds, in the background, until it
// answers; that is said, with the mend (Qt's tray and screen reader bridge, and the bus
// connection the notifications share, are chosen once, at start). The search ends with the
// process (waiting at most one bounded look).
void lookAgainForSessionBus(const std::string& address);

} // namespace platform
