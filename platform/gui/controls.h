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
    // What a screen reader says for the control ("Call, tone 1, Hz"; an up-down names its arrows
    // after it: "Call, tone 1, up"); the visible text stays.
    // The Linux backend gives it to the accessibility bus; on Windows, where MSAA names a control
    // after the label before it, the backend keeps the system's name.
    virtual void SetAccessibleName(const std::string&) {}

protected:
    explicit TControl(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// A one-line edit. OnChange runs whenever its text changes, typed or set; OnExit when the user
// leaves it (the keyboard focus goes to another control, or Return ends the editing).
class TEdit : public TControl {
public:
    using TControl::TControl;
    virtual std::string Text() const = 0; // UTF-8
    virtual void SetText(const std::string& text) = 0;
    std::function<void()> OnChange;
    std::function<void()> OnExit;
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
// The backend draws the arrows, and calls Attach and Step.
class TUpDown : public TControl {
public:
    void SetAssociate(TEdit* buddy);
    void SetRange(std::int16_t min, std::int16_t max);
    // Before the control is attached the position is only kept; attaching applies the range.
    std::int16_t Position();
    void SetPosition(std::int16_t value);
    std::int16_t Minimum() const { return min_; }
    std::int16_t Maximum() const { return max_; }

    bool Attached() const { return attached_; }
    void Attach();
    // An arrow, clicked or typed in the buddy: one step up (+1) or down (-1).
    void Step(int delta);
    // Shows the position in the buddy where its text stands for another (a text the control could
    // not take, a number out of range, one written otherwise): what the user left is what it
    // reports.
    void Settle();

    // The text the control writes for a position, and the position a text stands for, with the
    // given thousands separator.
    static std::string FormatPosition(std::int16_t value, const std::string& separator);
    static std::optional<int> ParseText(const std::string& text, const std::string& separator);

protected:
    // `separator`: the system's thousands separator.
    TUpDown(std::string name, std::string separator)
        : TControl(std::move(name)), separator_(std::move(separator)) {}
    // Moves the arrows to the buddy's right edge, as tall as the buddy.
    virtual void PlaceBeside(TEdit& buddy) = 0;

private:
    std::string separator_;
    TEdit* buddy_ = nullptr;
    std::int16_t min_ = 0, max_ = 100, position_ = 0;
    bool attached_ = false;
};

} // namespace platform
