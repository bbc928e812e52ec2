#pragma once

#include <string>

// What a Windows driver is found by, in its session: message-only windows of these classes whose
// names carry the profile directory's key.
namespace platform::instance::windows {

// "TilloraSound-" and a hash of the directory's full path, in capitals (Windows names are
// caseless); "" stands for the Windows directory.
std::string instanceName(const std::string& directory);

// The window a later start asks to show the dialog; named instanceName.
inline constexpr const char* ShowWindowClass = "TilloraSoundInstance";
// The window whose text is "instanceName<TAB>status line", asked with WM_GETTEXT.
inline constexpr const char* StatusWindowClass = "TilloraSoundStatus";

} // namespace platform::instance::windows
