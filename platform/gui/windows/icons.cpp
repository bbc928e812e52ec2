// Icons on Windows: the program's icon resources by name, each taken at the two sizes the system
// asks for (its .ico holds 16 to 64 pixels, drawn from the SVG), and the system's own.
#include "icon_data.h"

namespace platform {
namespace {

TIcon fromHandles(HICON icon, HICON small) {
    return icon
               ? TIcon(std::make_shared<const TIcon::Data>(TIcon::Data{icon, small ? small : icon}))
               : TIcon();
}

HICON sized(const std::string& name, int metric) {
    const int size = ::GetSystemMetrics(metric);
    return static_cast<HICON>(
        ::LoadImageA(::GetModuleHandleA(nullptr), name.c_str(), IMAGE_ICON, size, size, LR_SHARED));
}

} // namespace

TIcon LoadAppIcon(const std::string& name) {
    return fromHandles(sized(name, SM_CXICON), sized(name, SM_CXSMICON));
}

// The Windows logo (IDI_WINLOGO, 32517), as the system's components use.
TIcon genericApplicationIcon() {
    const HICON logo = ::LoadIconA(nullptr, MAKEINTRESOURCEA(32517));
    return fromHandles(logo, logo);
}

} // namespace platform
