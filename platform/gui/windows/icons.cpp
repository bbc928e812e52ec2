// Icons on Windows: the program's icon resources by name, and the system's own.
#include "icon_data.h"

namespace platform {
namespace {

TIcon fromHandle(HICON icon) {
    return icon ? TIcon(std::make_shared<const TIcon::Data>(TIcon::Data{icon})) : TIcon();
}

} // namespace

TIcon LoadAppIcon(const std::string& name) {
    return fromHandle(::LoadIconA(::GetModuleHandleA(nullptr), name.c_str()));
}

// The Windows logo (IDI_WINLOGO, 32517), as the system's components use.
TIcon genericApplicationIcon() {
    return fromHandle(::LoadIconA(nullptr, MAKEINTRESOURCEA(32517)));
}

} // namespace platform
