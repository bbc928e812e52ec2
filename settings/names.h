#pragma once

#include <array>

// Every section and key of the command and settings file, in one place.
namespace settings::names {

inline constexpr const char* FileName = "Sonquel.Ini";

inline constexpr const char* Main = "Main";
inline constexpr const char* DoCall = "DoCall";
inline constexpr const char* DoSale = "DoSale";
inline constexpr const char* DoError = "DoError";
// One entry under two spellings: start-up clears it as "Endprogram", a poll obeying it clears it
// as "EndProgram".
inline constexpr const char* Endprogram = "Endprogram";
inline constexpr const char* EndProgram = "EndProgram";

inline constexpr const char* Call = "Call";
inline constexpr const char* Sale = "Sale";
inline constexpr const char* Error = "Error";
inline constexpr std::array<const char*, 3> Steps = {"One", "Two", "Three"};

struct Signal {
    const char* section;    // where its three frequencies live
    const char* requestKey; // its flag in [Main]
    const char* caption;    // its name in the dialog
};
// In the order a poll serves them.
inline constexpr std::array<Signal, 3> Signals = {
    {{Call, DoCall, "Call"}, {Sale, DoSale, "Sale OK"}, {Error, DoError, "Error"}}};

} // namespace settings::names
