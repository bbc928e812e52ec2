#include "control_tool.h"

#include "inifile.h"
#include "names.h"
#include "platform/profile.h"

#include <map>
#include <ostream>

namespace settings {
namespace {

constexpr const char* Usage = R"(Usage: tillora-ctl [--file NAME] COMMAND
Asks the Tillora Sound Driver for a signal through its command and settings file.

Commands:
  call | sale | error          request the Call, Sale OK or Error signal
  exit                         ask the driver to end
  get SECTION KEY [DEFAULT]    print a value as the driver reads it
  set SECTION KEY VALUE        write a value

Options:
  --file NAME   another profile file (default Sonquel.Ini); a bare name lives in
                the profile directory, a name with a '/' is used as given
  --help        show this text

The profile directory is TILLORA_PROFILE_DIR, else )" TILLORA_DEFAULT_PROFILE_DIR R"(.
Exit status: 0 done, 1 a write was refused, 2 wrong usage.
)";

int usageError(std::ostream& err, const std::string& what) {
    err << "tillora-ctl: " << what << "\nTry 'tillora-ctl --help'.\n";
    return 2;
}

} // namespace

int runControlTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string file = names::FileName;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            out << Usage;
            return 0;
        }
        if (a == "--file") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return usageError(err, "--file needs a file name");
            file = args[++i];
        } else if (a.rfind("--file=", 0) == 0 && a.size() > 7) {
            file = a.substr(7);
        } else if (a.size() > 1 && a[0] == '-' && words.empty()) {
            return usageError(err, "unknown option '" + a + "'");
        } else {
            words.push_back(a);
        }
    }
    if (words.empty())
        return usageError(err, "no command given");

    static const std::map<std::string, const char*> flags = {{"call", names::DoCall},
                                                             {"sale", names::DoSale},
                                                             {"error", names::DoError},
                                                             {"exit", names::Endprogram}};
    const std::string& command = words[0];
    const std::size_t n = words.size() - 1;
    TIniFile ini(file);
    try {
        if (auto flag = flags.find(command); flag != flags.end()) {
            if (n != 0)
                return usageError(err, "'" + command + "' takes no arguments");
            ini.WriteBool(names::Main, flag->second, true);
        } else if (command == "get") {
            if (n < 2 || n > 3)
                return usageError(err, "usage: get SECTION KEY [DEFAULT]");
            out << ini.ReadString(words[1], words[2], n == 3 ? words[3] : "") << '\n';
        } else if (command == "set") {
            if (n != 3)
                return usageError(err, "usage: set SECTION KEY VALUE");
            ini.WriteString(words[1], words[2], words[3]);
        } else {
            return usageError(err, "unknown command '" + command + "'");
        }
    } catch (const EIniFileException& e) {
        err << "tillora-ctl: " << e.what() << " (" << e.detail() << ")\n";
        return 1;
    }
    return 0;
}

} // namespace settings
