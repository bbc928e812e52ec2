// The text rules of the profile service: how a file's lines are read, and how a write changes them.
#include "profile.h"

namespace platform::profile {
namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v';
}

std::string_view stripBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view stripSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

enum class Kind { Other, Section, Entry };

struct Line {
    std::size_t begin = 0;     // first byte of the line
    std::size_t end = 0;       // one past its last byte, before the line break
    std::size_t nextBegin = 0; // one past its line break
    Kind kind = Kind::Other;
    std::string_view name;  // section name or key, stripped
    std::string_view value; // entry value, stripped
};

std::size_t bomLength(std::string_view content) {
    return content.substr(0, Bom.size()) == Bom ? Bom.size() : 0;
}

// Reads a file's lines one by one, classifying each.
class LineReader {
public:
    explicit LineReader(std::string_view content)
        : content_(content), pos_(content.substr(0, Bom.size()) == Bom ? Bom.size() : 0) {}

    bool next(Line& line) {
        if (pos_ >= content_.size())
            return false;
        line = Line{};
        line.begin = pos_;
        // The first line break of any convention (LF, CRLF, a lone CR), looked for no further than
        // it is: reading is linear in the file's size whatever its breaks.
        const std::size_t size = content_.size();
        std::size_t end = pos_;
        while (end < size && content_[end] != '\n' && content_[end] != '\r')
            ++end;
        line.end = end;
        line.nextBegin = end;
        if (end < size)
            line.nextBegin = (content_[end] == '\r' && end + 1 < size && content_[end + 1] == '\n')
                                 ? end + 2
                                 : end + 1;
        pos_ = line.nextBegin;

        std::string_view text = stripBlanks(content_.substr(line.begin, end - line.begin));
        if (text.empty() || text.front() == ';') {
            // blank lines and comments neither hold entries nor end a section
        } else if (text.front() == '[') {
            std::string_view name = text.substr(1);
            name = name.substr(0, name.find(']'));
            line.kind = Kind::Section;
            line.name = stripBlanks(name);
        } else if (std::size_t eq = text.find('='); eq != std::string_view::npos) {
            line.kind = Kind::Entry;
            line.name = stripBlanks(text.substr(0, eq));
            line.value = stripBlanks(text.substr(eq + 1));
        }
        return true;
    }

private:
    std::string_view content_;
    std::size_t pos_;
};

struct Found {
    bool header = false;       // the section exists
    std::optional<Line> entry; // the matching entry
    std::optional<Line> after; // the section's last entry line, else its header
};

// Only the first section of the name counts, and only its first matching key. One pass over the
// lines, keeping no table of them: a write needs little more memory than the file's size.
Found find(std::string_view content, std::string_view section, std::string_view key) {
    Found f;
    LineReader reader(content);
    for (Line line; reader.next(line);) {
        if (line.kind == Kind::Section) {
            if (f.header)
                break;
            if (sameName(line.name, section)) {
                f.header = true;
                f.after = line;
            }
        } else if (line.kind == Kind::Entry && f.header) {
            f.after = line;
            if (!f.entry && sameName(line.name, key))
                f.entry = line;
        }
    }
    return f;
}

std::string_view lineBreakOf(std::string_view content) {
    std::size_t at = content.find_first_of("\r\n");
    if (at == std::string_view::npos || content[at] == '\n')
        return "\n";
    return (at + 1 < content.size() && content[at + 1] == '\n') ? "\r\n" : "\r";
}

} // namespace

std::optional<std::string> lookup(std::string_view content, std::string_view section,
                                  std::string_view key) {
    section = stripSpaces(section);
    key = stripSpaces(key);
    LineReader reader(content);
    bool inSection = false;
    for (Line line; reader.next(line);) {
        if (line.kind == Kind::Section) {
            if (inSection)
                return std::nullopt; // only the first section of the name counts
            inSection = sameName(line.name, section);
        } else if (inSection && line.kind == Kind::Entry && sameName(line.name, key)) {
            std::string_view value = line.value;
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return std::string(value.substr(0, MaxValueLength));
        }
    }
    return std::nullopt;
}

bool hasSection(std::string_view content, std::string_view section) {
    section = stripSpaces(section);
    LineReader reader(content);
    for (Line line; reader.next(line);)
        if (line.kind == Kind::Section && sameName(line.name, section))
            return true;
    return false;
}

std::string paddedToSize(std::string_view content, std::size_t oldSize) {
    std::string padded(content);
    if (oldSize <= content.size())
        return padded;
    std::size_t left = oldSize - content.size();
    if (!content.empty() && content.back() != '\n' && content.back() != '\r') {
        padded += '\n'; // the last line ends before the comment starts
        --left;
    }
    if (left == 1)
        padded += '\n'; // a blank line
    else if (left > 1)
        padded += ';' + std::string(left - 2, ' ') + '\n';
    return padded;
}

Result checkWritable(std::string_view section, std::string_view key, std::string_view value) {
    auto hasBreak = [](std::string_view s) {
        return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    };
    section = stripSpaces(section);
    key = stripSpaces(key);
    if (hasBreak(section) || hasBreak(key) || hasBreak(value))
        return Result::failure("line breaks and NUL bytes cannot be stored in a profile entry");
    if (section.empty() || key.empty())
        return Result::failure("the section and the key must not be empty");
    // The reader strips these from names; a name that starts or ends with one would be read as
    // another name, or its line as a section header.
    if (stripBlanks(section) != section || stripBlanks(key) != key)
        return Result::failure("a section or key cannot begin or end with a tab or vertical tab");
    if (section.find(']') != std::string_view::npos)
        return Result::failure("a section name cannot contain ']'");
    if (key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';')
        return Result::failure("a key cannot contain '=' or start with '[' or ';'");
    return {};
}

std::optional<std::string> applyWrite(std::string_view content, std::string_view section,
                                      std::string_view key, std::string_view value) {
    section = stripSpaces(section);
    key = stripSpaces(key);
    const Found f = find(content, section, key);
    const std::string_view eol = lineBreakOf(content);
    std::string result;
    result.reserve(content.size() + section.size() + key.size() + value.size() + 8);

    if (f.entry) {
        const Line& line = *f.entry;
        const bool unterminated = line.nextBegin == line.end;
        if (line.value == value)
            return std::nullopt;
        // Windows ends every line it writes, the last one too.
        result.append(content.substr(0, line.begin))
            .append(line.name)
            .append("=")
            .append(value)
            .append(unterminated ? eol : std::string_view())
            .append(content.substr(line.end));
        return result;
    }

    const std::string entry = std::string(key) + "=" + std::string(value) + std::string(eol);
    if (f.header) {
        const Line& after = *f.after;
        result.append(content.substr(0, after.nextBegin));
        if (after.nextBegin == after.end) // the last line of a file without a final line break
            result.append(eol);
        result.append(entry).append(content.substr(after.nextBegin));
        return result;
    }

    result.append(content);
    if (result.size() > bomLength(result) && result.back() != '\n' && result.back() != '\r')
        result += eol;
    result.append("[").append(section).append("]").append(eol).append(entry);
    return result;
}

} // namespace platform::profile
