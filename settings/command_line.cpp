/*
 * Turns the argument list of tillora-ctl into an Invocation and answers the arguments that end the
 * run by themselves. parseArguments walks the list once, taking options and collecting everything
 * else as words, the first of which is the command; rules that depend on the command are settled
 * after the walk. A returned number is the exit status to end with, while nullopt means the caller
 * goes on with the filled Invocation.
 */
#include "command_line.h"

#include "platform/base/config.h"

#include <ostream>

namespace settings {
namespace {

// helpText replaces the @...@ fields, so each must stay in this text: a field that is not found
// makes std::string::replace throw.
constexpr const char* Usage = R"(Usage: tillora-ctl [--file NAME] COMMAND
Asks the Tillora Sound Driver for a signal through its command and settings file.

Commands:
  call | sale | error [--wait[=SECONDS]]
                               request the Call, Sale OK or Error signal; with --wait,
                               wait until the driver has played it (default 2 seconds);
                               where no driver serves by then, the request is withdrawn
  exit                         ask the driver to end
  status [--json]              say whether a driver serves the profile directory and
                               would be heard, and its warnings; --json: one JSON
                               document for monitoring (see tillora-ctl(1))
  check                        play each signal once and say what the sound card's sink
                               played of each tone (pitch, length, level); exit 0 when
                               all nine were heard as configured
  get SECTION KEY [DEFAULT]    print a value as the driver reads it
  set SECTION KEY VALUE        write a value; the nine frequencies take a whole number
                               from 1 to 4000 (as the setup dialog), the four flags any
                               whole number (--raw writes any text)

Options:
  --file NAME   another profile file (default Sonquel.Ini); a bare name lives in
                the profile directory, a name with a '/' is used as given
  --raw         with set: write the value even where the key holds a number
  --help        show this text
  --version     show the version

The profile directory comes from @SYSTEM@, then
@USER@, then TILLORA_PROFILE_DIR (default @DIR@).
Exit status: 0 done, 1 a write was refused or the file may not be read (get),
2 wrong usage or bad settings,
3 no driver played the signal in time (--wait) or none serves the directory (status),
4 the driver took the request but it was not heard, the reason on standard error
  (--wait), or it serves but would not be heard (status),
5 the request was merged into the same signal, already playing when it was made (--wait);
check: 0 all nine tones heard as configured, 4 not, 3 no driver.
)";

// The help text states this default in words; change both together.
constexpr auto DefaultWait = std::chrono::seconds(2);
bool isWaitOption(const std::string& arg) {
    return arg == "--wait" || arg.starts_with("--wait=");
}

// The time a wait option ("--wait" or "--wait=SECONDS") gives; nullopt for a bad time.
std::optional<std::chrono::milliseconds> parseWait(const std::string& arg) {
    if (arg == "--wait")
        return DefaultWait;
    try {
        std::size_t used = 0;
        const double seconds = std::stod(arg.substr(7), &used);
        // The whole text must be a number: "5s" stops after one of two characters and is refused,
        // "2.5" gives 2500 ms. NaN and infinity fail the range test, so the conversion to an
        // integer cannot overflow.
        if (used == arg.size() - 7 && seconds > 0 && seconds <= 3600)
            return std::chrono::milliseconds(std::int64_t(seconds * 1000));
    } catch (const std::exception&) {
    }
    // Also reached when stod throws, as it does for the empty text of "--wait=" or for "1e999".
    return std::nullopt;
}

std::string helpText() {
    std::string usage = Usage;
    const auto fill = [&usage](const std::string& field, const std::string& value) {
        usage.replace(usage.find(field), field.size(), value);
    };
    const std::string directory = platform::config::defaultProfileDirectory();
    fill("@SYSTEM@", platform::config::systemFile());
    fill("@USER@", platform::config::userFile());
    fill("@DIR@", directory.empty() ? "the Windows directory" : directory);
    return usage;
}

} // namespace

int usageError(std::ostream& err, const std::string& what) {
    err << "tillora-ctl: " << what << "\nTry 'tillora-ctl --help'.\n";
    return 2;
}

// Arguments count from left to right, so the first error, --help or --version ends the parse, and
// `call` may be partly filled by then.
std::optional<int> parseArguments(const std::vector<std::string>& args, Invocation& call,
                                  std::ostream& out, std::ostream& err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--version") {
            out << "tillora-ctl " << TILLORA_VERSION << "\n";
            return 0;
        }
        if (a == "--help" || a == "-h") {
            out << helpText();
            return 0;
        }
        // "set S K --wait" writes the text "--wait"
        if (isWaitOption(a) && (call.words.empty() || Requests.contains(call.words[0]))) {
            call.wait = parseWait(a);
            if (!call.wait)
                return usageError(err, "--wait takes a number of seconds, as in --wait=5");
        } else if (a == "--raw") {
            call.raw = true;
        } else if (a == "--json" && (call.words.empty() || call.words[0] == "status")) {
            call.json = true;
        } else if (a == "--file") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return usageError(err, "--file needs a file name");
            // The next argument is the name whatever it looks like, and the step past it keeps it
            // from being read as an option or a word.
            call.file = args[++i];
        } else if (a.rfind("--file=", 0) == 0 && a.size() > 7) {
            call.file = a.substr(7);
        } else if (a.size() > 1 && a[0] == '-' && call.words.empty()) {
            // Only before the command: in "set S K -5" the "-5" falls through and becomes a word.
            // A lone "-" is a word anywhere.
            return usageError(err, "unknown option '" + a + "'");
        } else {
            call.words.push_back(a);
        }
    }
    // These checks wait for the end because an option may precede its command: "--wait status"
    // passes the loop and is refused only here.
    if (call.words.empty())
        return usageError(err, "no command given");
    const bool request = Requests.contains(call.words[0]);
    if (call.wait && !request)
        return usageError(err, "--wait goes with call, sale or error");
    if (call.raw && call.words[0] != "set")
        return usageError(err, "--raw goes with set");
    if (call.json && call.words[0] != "status")
        return usageError(err, "--json goes with status");
    return std::nullopt;
}

} // namespace settings
