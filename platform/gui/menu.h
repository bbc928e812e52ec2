#pragma once

#include "application.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// A pop-up menu of commands; an item's caption marks its access key with '&'. The errors of its
// items' handlers go to the application that owns it, where it has one.
class TPopupMenu {
public:
    struct Native; // the backend's menu
    explicit TPopupMenu(const std::string& name, TApplication* owner = nullptr);
    ~TPopupMenu();
    TPopupMenu(const TPopupMenu&) = delete;
    TPopupMenu& operator=(const TPopupMenu&) = delete;

    // Returns the item's index.
    int AddItem(const std::string& caption, std::function<void()> onClick);
    int AddSeparator();
    // Opens at a point on the screen; a chosen item's handler runs once the menu has closed.
    void Popup(int x, int y);

    // A reference that empties when the menu goes, for a holder that may outlive it.
    std::weak_ptr<TPopupMenu* const> Watch() const { return self_; }

    Native& native() { return *native_; }

private:
    // An item's handler as the menu runs it.
    std::function<void()> handled(std::function<void()> onClick) const {
        if (!owner_)
            return onClick;
        return [owner = owner_, onClick = std::move(onClick)] { owner->RunHandler(onClick); };
    }

    TApplication* owner_;
    std::unique_ptr<Native> native_;
    std::shared_ptr<TPopupMenu* const> self_ = std::make_shared<TPopupMenu* const>(this);
};

} // namespace platform
