#pragma once

#include "platform/base/exception.h"
#include "platform/profile/profile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

class EIniFileException : public platform::Exception {
public:
    explicit EIniFileException(const std::string& message, std::string detail = {},
                               bool transient = false)
        : platform::Exception(message, std::move(detail)), transient_(transient) {}
    const char* className() const noexcept override { return "EIniFileException"; }
    // The write may go through if tried again later (out of descriptors, a file of the wrong
    // kind in the way, a directory not there yet).
    bool Transient() const noexcept { return transient_; }

private:
    bool transient_;
};

// The conversion ReadInteger applies: decimal with an optional sign, or hexadecimal after "$",
// "x", "0x" (either case); nullopt when the text is not such a number or does not fit 32 bits.
std::optional<std::int32_t> StrToInt(std::string_view text);

// Access to one profile file through the program's profile service, which outlives it. It holds
// nothing but the name: every call goes to the file.
class TIniFile {
public:
    TIniFile(platform::profile::Service& profile, std::string fileName);

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Each raises EIniFileException "Unable to write to <name>" when the write is refused, with
    // the reason as its detail.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    platform::profile::Service& profile_;
    std::string fileName_;
};

} // namespace settings
