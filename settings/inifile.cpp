/*
 * Gives typed access to a profile file on top of the platform's profile service. Integers and
 * booleans travel as text: reads fetch a string and pass it through StrToInt, while writes format
 * the value and go through WriteString. A missing or malformed number yields the caller's default,
 * whereas a refused write throws.
 */
#include "inifile.h"

#include "platform/profile/profile.h"

#include <cstdio>

namespace settings {
namespace {

constexpr std::size_t ReadBufferSize = 2048;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> StrToInt(std::string_view text) {
    std::string buffer;
    // Rewrites "0x1F" as "$1F". The buffer is declared outside this block because text goes on
    // pointing into it.
    if (text.size() > 2 && (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
        buffer.assign(1, '$').append(text.substr(2));
        text = buffer;
    }
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);

    // The rewrite above misses a "0x" behind leading spaces, which is caught here, as is a bare
    // "0x", which then fails for want of digits.
    std::size_t prefix = 0;
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")
        prefix = 2;
    else if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X'))
        prefix = 1;
    if (prefix > 0) {
        std::string_view digits = text.substr(prefix);
        if (digits.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        for (char c : digits) {
            const int d = hexDigit(c);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + std::uint64_t(d);
            // Checking after each digit keeps value below 2^36, so a long string cannot overflow
            // it.
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        // Hexadecimal covers the full 32 bits and wraps into the signed range: "$FFFFFFFF" gives
        // -1.
        return std::int32_t(std::uint32_t(value));
    }

    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Lets 2147483648 through until the sign is applied: "-2147483648" is valid, while the
        // same digits without the minus fail the last check.
        if (value > std::int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return std::int32_t(value);
}

TIniFile::TIniFile(platform::profile::Service& profile, std::string fileName)
    : profile_(profile), fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    return profile_.getString(section, key, defaultValue, fileName_, ReadBufferSize);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
    // With an empty default, a missing key fails in StrToInt just as bad text does, so both end in
    // defaultValue.
    return StrToInt(ReadString(section, key, "")).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    // Any number other than 0 counts as true; text such as "yes" is no number and gives the
    // default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const auto result = profile_.writeString(section, key, value, fileName_);
    if (!result)
        throw EIniFileException("Unable to write to " + fileName_, result.reason, result.transient);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

} // namespace settings
