/*
 * Keeps a number and the text of an edit in step, within a range. Reading goes from the buddy's
 * text through ParseText to the kept position, writing from the position through FormatPosition to
 * the buddy. Until Attach has run a position is only stored; after that SetRange and Step write by
 * way of SetPosition, as Attach itself does.
 */
#include "controls.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

void TUpDown::SetAssociate(TEdit* buddy) {
    buddy_ = buddy;
    if (buddy_)
        PlaceBeside(*buddy_);
}

void TUpDown::SetRange(std::int16_t min, std::int16_t max) {
    min_ = min;
    max_ = max;
    if (attached_)
        SetPosition(position_);
}

std::int16_t TUpDown::Position() {
    if (attached_ && buddy_) {
        const auto parsed = ParseText(buddy_->Text(), separator_);
        if (parsed && *parsed >= min_ && *parsed <= max_)
            position_ = std::int16_t(*parsed);
    }
    return position_;
}

// An unchanged text is not set again, so the buddy reports no change.
void TUpDown::SetPosition(std::int16_t value) {
    if (!attached_) {
        position_ = value; // kept until the control is attached
        return;
    }
    // std::clamp is undefined when min_ exceeds max_, so SetRange has to be given them in order.
    position_ = std::clamp(value, min_, max_);
    if (!buddy_)
        return;
    const std::string text = FormatPosition(position_, separator_);
    if (buddy_->Text() != text)
        buddy_->SetText(text);
}

void TUpDown::Attach() {
    if (attached_)
        return;
    attached_ = true;
    if (buddy_)
        PlaceBeside(*buddy_);
    SetPosition(position_);
}

void TUpDown::Step(int delta) {
    if (!attached_)
        return;
    // Added as int, so 32767 + 1 reaches the clamp without wrapping. Position() first takes in
    // what was typed: Up after "41" gives 42.
    SetPosition(std::int16_t(std::clamp(int(Position()) + delta, int(min_), int(max_))));
}

void TUpDown::Settle() {
    if (!attached_ || !buddy_)
        return;
    // With a range of 0 to 100 and 40 as the last position, "250" goes back to "40".
    const std::string text = FormatPosition(Position(), separator_);
    if (buddy_->Text() != text)
        buddy_->SetText(text);
}

std::string TUpDown::FormatPosition(std::int16_t value, const std::string& separator) {
    std::string digits = std::to_string(std::abs(int(value)));
    // From the right, so the offsets still to come stay valid: "1234567" is split at 4, then at 1.
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), separator);
    return value < 0 ? "-" + digits : digits;
}

std::optional<int> TUpDown::ParseText(const std::string& text, const std::string& separator) {
    std::string plain;
    for (std::size_t i = 0; i < text.size();) {
        // An empty separator would match everywhere and never move i on. Where a separator stands
        // is not checked: "1,2,3" reads as 123.
        if (!separator.empty() && text.compare(i, separator.size(), separator) == 0) {
            i += separator.size();
            continue;
        }
        plain += text[i++];
    }
    const std::size_t digitsFrom = !plain.empty() && plain[0] == '-' ? 1 : 0;
    if (plain.size() == digitsFrom || plain.size() > 10)
        return std::nullopt;
    for (std::size_t i = digitsFrom; i < plain.size(); ++i)
        if (plain[i] < '0' || plain[i] > '9')
            return std::nullopt;
    return int(std::strtoll(plain.c_str(), nullptr, 10)); // 10 digits: beyond any range we take
}

} // namespace platform
