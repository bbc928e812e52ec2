// The profile text, as any peer may have left it: reading any section and key never fails, and a
// write then read gives back the value written (as the reader sees values: blanks and one quote
// pair around them taken off) while every other entry reads as before, also from the padded
// content an in-place rewrite leaves for a moment.
#include "fuzz_check.h"
#include "platform/profile/profile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace profile = platform::profile;

using fuzzing::check;

namespace {

// What a reader gets back for a written value.
std::string readBack(std::string_view value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v'; };
    while (!value.empty() && blank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && blank(value.back()))
        value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, profile::MaxValueLength));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(64);
    const std::string key = in.ConsumeRandomLengthString(64);
    const std::string value = in.ConsumeRandomLengthString(256);
    const std::string otherSection = in.ConsumeRandomLengthString(64);
    const std::string otherKey = in.ConsumeRandomLengthString(64);
    // The content in a buffer of exactly its size, as a file read leaves it: a read past its
    // end is caught.
    const std::vector<char> bytes = in.ConsumeRemainingBytes<char>();
    const std::string_view content(bytes.data(), bytes.size());

    (void)profile::hasSection(content, section);
    const auto before = profile::lookup(content, otherSection, otherKey);
    if (!profile::checkWritable(section, key, value))
        return 0;
    const auto written = profile::applyWrite(content, section, key, value);
    const std::string after = written ? *written : std::string(content);
    check(profile::lookup(after, section, key) == readBack(value));
    check(profile::hasSection(after, section));
    // Another entry: unchanged, unless it is the one written (names compare without case, and
    // the reader takes blanks off them).
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   const auto lower = [](char c) {
                       return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
                   };
                   return lower(x) == lower(y);
               });
    };
    const auto names = [&](const std::string& s) {
        std::string_view v = s;
        while (!v.empty() && v.front() == ' ')
            v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ')
            v.remove_suffix(1);
        return std::string(v);
    };
    const bool writtenEntry =
        same(names(otherSection), names(section)) && same(names(otherKey), names(key));
    if (!writtenEntry)
        check(profile::lookup(after, otherSection, otherKey) == before);
    // An in-place rewrite over the old file reads the same before its length is cut.
    if (written && written->size() < content.size()) {
        const std::string padded = profile::paddedToSize(*written, content.size());
        check(padded.size() == content.size());
        check(profile::lookup(padded, section, key) == readBack(value));
        if (!writtenEntry)
            check(profile::lookup(padded, otherSection, otherKey) == before);
    }
    return 0;
}
