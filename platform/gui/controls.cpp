#include "controls.h"

#include <cstdlib>

namespace platform {

std::string TUpDown::FormatPosition(std::int16_t value, const std::string& separator) {
    std::string digits = std::to_string(std::abs(int(value)));
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), separator);
    return value < 0 ? "-" + digits : digits;
}

std::optional<int> TUpDown::ParseText(const std::string& text, const std::string& separator) {
    std::string plain;
    for (std::size_t i = 0; i < text.size();) {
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
