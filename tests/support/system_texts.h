#pragma once

// The system's own texts that the tests look for on screen, over AT-SPI and in boxes, in one
// place: the dialog's caption (main_form.ui) and the tray icon's tooltip, which is also its
// accessible name and the title of the program's message boxes.
#include <string>

namespace testsupport {

inline const std::string DialogCaption = "Tonaril v 1.0.0.10";
inline const std::string TrayTooltip = "Tillora Sound Driver";

} // namespace testsupport
