#pragma once

#include <memory>
#include <string>

namespace platform {

// An icon as the GUI backend holds it (a set of pictures at the sizes trays and taskbars ask
// for); an empty icon holds none. Copies share the pictures.
class TIcon {
public:
    struct Data; // the backend's
    TIcon() = default;
    explicit TIcon(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    bool Empty() const { return !data_; }
    const Data* data() const { return data_.get(); }

private:
    std::shared_ptr<const Data> data_;
};

// One of the program's own icons by name ("cogwheel", "traffic-cone"); empty when it has none.
TIcon LoadAppIcon(const std::string& name);

// The system's generic application icon, for a component that has none of its own.
TIcon genericApplicationIcon();

} // namespace platform
