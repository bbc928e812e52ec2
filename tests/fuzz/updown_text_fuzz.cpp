// The setup dialog's up-down text, as a cashier may type it: any text with any thousands
// separator either stands for no number or for one that reads back the same once written.
#include "fuzz_check.h"
#include "platform/gui/controls.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <limits>
#include <string>

using platform::TUpDown;

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string separator = in.ConsumeRandomLengthString(4);
    const std::string text = in.ConsumeRemainingBytesAsString();
    const auto parsed = TUpDown::ParseText(text, separator);
    // A separator of digits or a minus sign cannot be told from the number.
    if (separator.find_first_of("-0123456789") != std::string::npos)
        return 0;
    if (parsed && *parsed >= std::numeric_limits<std::int16_t>::min() &&
        *parsed <= std::numeric_limits<std::int16_t>::max()) {
        const std::string written = TUpDown::FormatPosition(std::int16_t(*parsed), separator);
        check(TUpDown::ParseText(written, separator) == parsed);
    }
    return 0;
}
