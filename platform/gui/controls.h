#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The controls of a form, as its handlers see them; each GUI backend supplies them when it builds
// the form from its layout (form_layout.h).
namespace platform {

class TControl {
public:
    virtual ~TControl() = default;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;
    const std::string& Name() const { return name_; }

protected:
    explicit TControl(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// A one-line edit. OnChange runs whenever its text changes, typed or set.
class TEdit : public TControl {
public:
    using TControl::TControl;
    virtual std::string Text() const = 0; // UTF-8
    virtual void SetText(const std::string& text) = 0;
    std::function<void()> OnChange;
};

// A push button. OnClick runs when it is pressed (by mouse, key or Click).
class TButton : public TControl {
public:
    using TControl::TControl;
    virtual void Click() = 0;
    std::function<void()> OnClick;
};

// An up-down control with a buddy edit: two arrow buttons at the buddy's right edge that step a
// position within a range, without wrapping. Once attached (when it is first shown) it writes its
// position into the buddy, with thousands separators, whenever the position changes, and the Up
// and Down keys in the buddy step it. The position it reports comes from the buddy's text when
// that is a whole number in range (separators allowed); otherwise it is the last position.
class TUpDown : public TControl {
public:
    using TControl::TControl;
    virtual void SetAssociate(TEdit* buddy) = 0;
    virtual void SetRange(std::int16_t min, std::int16_t max) = 0;
    // Before the control is attached the position is only kept; attaching applies the range.
    virtual std::int16_t Position() = 0;
    virtual void SetPosition(std::int16_t value) = 0;

    // The text the control writes for a position, and the position a text stands for, with the
    // given thousands separator.
    static std::string FormatPosition(std::int16_t value, const std::string& separator);
    static std::optional<int> ParseText(const std::string& text, const std::string& separator);
};

} // namespace platform
