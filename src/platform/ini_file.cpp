/*
 * Holds the file as a list of lines without their ends and parses a line again on every lookup:
 * Classify tells headers from keys, FindKey and FindSection find lines by case-insensitive name,
 * and each write edits the list before Save rewrites the whole file through a temporary file and a
 * rename. Reads give defaults until Load has filled the list. BeginUpdate holds Save back until
 * EndUpdate, and the line end taken from the first line is used for every line written.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velmora {
namespace {

constexpr std::string_view kBlanks = " \t";

// An all-blank line gives an empty view; otherwise " a b\t" gives "a b", with the inner blank
// kept.
std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Lengths first, then byte by byte with only A to Z folded: adding 32 turns 'K' into 'k', and
// every other byte, 8-bit ones too, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

enum class LineKind { Other, Section, Key };

// What a line is, with the section name or the key name and raw value.
LineKind Classify(std::string_view line, std::string_view* name, std::string_view* value) {
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';') return LineKind::Other;
    if (t.front() == '[') {
        // A header without ']' takes the rest of the line as its name, and text after ']' is
        // ignored: "[Main] x" names Main.
        const size_t close = t.find(']');
        *name =
            Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return LineKind::Section;
    }
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return LineKind::Other;
    *name = Trim(t.substr(0, eq));
    *value = t.substr(eq + 1);
    // A line such as "=5" has no name and is kept as other text, never read as a key.
    return name->empty() ? LineKind::Other : LineKind::Key;
}

std::string_view CleanValue(std::string_view raw) {
    std::string_view v = Trim(raw);
    // One pair only, and only when both ends hold the same quote: "'x'" gives x, while "\"x'" and
    // a lone quote stay as they are.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

bool IsText(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') ||
            byte == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

int IniFile::Load() {
    // Cleared first, so every failure below leaves no lines and every read gives its default.
    lines_.clear();
    crlf_ = false;
    // Looked at first: opening a pipe would wait for a writer, and a folder
    // opens but cannot be read.
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) return errno == ENOENT ? iniNoFile : iniReadFailed;
    if (!S_ISREG(st.st_mode)) return iniNotAFile;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return errno == ENOENT ? iniNoFile : iniReadFailed;
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return iniReadFailed;
    const std::string text = buffer.str();
    if (!IsText(text)) return iniNotText;
    size_t start = 0;
    // Splits on LF: "a\nb\n" gives two lines with no empty one after the last LF, "a\n\n" gives
    // "a" and an empty line, and an empty file gives none.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Only a CR right before the LF is dropped, and only the first line decides crlf_, which
        // Save then uses for every line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (lines_.empty()) crlf_ = true;
        }
        lines_.push_back(std::move(line));
        start = end + 1;
    }
    return iniOk;
}

// sectionEnd moves past key lines only, so a new key lands right after the last entry, before
// trailing comments or blanks: with the header at 0, keys at 1 and 2 and a blank line at 3,
// sectionEnd is 3; a section without keys gives the line after its header.
int IniFile::FindKey(std::string_view section, std::string_view key, int* sectionEnd) const {
    *sectionEnd = -1;
    bool inSection = false;
    for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
        std::string_view name, value;
        const LineKind kind = Classify(lines_[static_cast<size_t>(i)], &name, &value);
        if (kind == LineKind::Section) {
            if (inSection) break;  // only the first section of that name counts
            if (SameName(name, section)) {
                inSection = true;
                *sectionEnd = i + 1;
            }
        } else if (inSection && kind == LineKind::Key) {
            *sectionEnd = i + 1;
            // The first matching key wins; later duplicates are never reached.
            if (SameName(name, key)) return i;
        }
    }
    return -1;
}

int IniFile::FindSection(std::string_view section) const {
    for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
        std::string_view name, value;
        if (Classify(lines_[static_cast<size_t>(i)], &name, &value) == LineKind::Section &&
            SameName(name, section)) {
            return i;
        }
    }
    return -1;
}

std::string IniFile::SectionHeader(std::string_view section) const {
    // Built piece by piece: "[" + std::string trips GCC 12's -Wrestrict at -O3.
    std::string header(1, '[');
    header.append(section).push_back(']');
    return header;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSection(
    std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> entries;
    const int header = FindSection(section);
    if (header < 0) return entries;
    for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
        std::string_view name, value;
        const LineKind kind = Classify(lines_[i], &name, &value);
        if (kind == LineKind::Section) break;
        if (kind == LineKind::Key) entries.emplace_back(name, CleanValue(value));
    }
    return entries;
}

int IniFile::ReplaceSection(std::string_view section,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> fresh;
    fresh.reserve(entries.size() + 1);
    fresh.push_back(SectionHeader(section));
    for (const auto& [key, value] : entries) {
        // A line break inside a value would end the entry; the value stops there.
        fresh.push_back(key + "=" + value.substr(0, value.find_first_of("\r\n")));
    }
    int at = FindSection(section);
    if (at >= 0) {
        size_t end = static_cast<size_t>(at) + 1;
        std::string_view name, value;
        // Everything up to the next header goes, comment lines included.
        while (end < lines_.size() && Classify(lines_[end], &name, &value) != LineKind::Section) {
            ++end;
        }
        // Blank lines that parted the section from the next one stay.
        while (end > static_cast<size_t>(at) + 1 && Trim(lines_[end - 1]).empty() &&
               end < lines_.size()) {
            --end;
        }
        lines_.erase(lines_.begin() + at, lines_.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
        // A blank line parts an appended section from the text before it, unless the file already
        // ends in one or is empty.
        if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
        at = static_cast<int>(lines_.size());
    }
    lines_.insert(lines_.begin() + at, std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
    return deferred_ ? iniOk : Save();
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    int sectionEnd;
    const int line = FindKey(section, key, &sectionEnd);
    if (line < 0) return std::string(defaultValue);
    std::string_view name, value;
    Classify(lines_[static_cast<size_t>(line)], &name, &value);
    return std::string(CleanValue(value));
}

int32_t IniFile::ParseProfileInteger(std::string_view text, int32_t defaultValue) {
    std::string_view t = Trim(text);
    // Only empty text gives the default; "+" or "abc" give 0.
    if (t.empty()) return defaultValue;
    bool negative = false;
    if (t.front() == '-' || t.front() == '+') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    uint32_t value = 0;
    // Hex needs a character after 0x: "0x" alone reads its '0' as decimal and gives 0.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        for (char c : t.substr(2)) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) break;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
    } else {
        for (char c : t) {
            if (c < '0' || c > '9') break;
            // Unsigned arithmetic wraps without a check, so "4294967297" reads as 1.
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    // Negation is taken modulo 2^32 before the cast: "-0x10" parses 16, then 0u - 16, which reads
    // back as -16.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

bool IniFile::ParseWholeInteger(std::string_view text, int64_t* value) {
    constexpr int64_t kHeld = int64_t{1} << 62;
    std::string_view t = Trim(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    int64_t number = 0;
    size_t digits = 0;
    for (; digits < t.size(); ++digits) {
        const char c = t[digits];
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0) break;
        // Once number reaches kHeld/base it is pinned at kHeld; below that, number*base+digit
        // stays under kHeld, so the int64 never overflows.
        number = number >= kHeld / base ? kHeld : number * base + digit;
    }
    *value = negative ? -number : number;
    // Empty text or a lone sign gives false with 0; trailing text such as "55zz" gives 55 and
    // false.
    return digits > 0 && digits == t.size();
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t defaultValue) const {
    int sectionEnd;
    // This existence check is what makes an absent key give the default; a present key with an
    // empty value gets it through ParseProfileInteger.
    if (FindKey(section, key, &sectionEnd) < 0) return defaultValue;
    return ParseProfileInteger(ReadString(section, key, ""), defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::KeyExists(std::string_view section, std::string_view key) const {
    int sectionEnd;
    return FindKey(section, key, &sectionEnd) >= 0;
}

int IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // A line break inside a value would end the entry; the value stops there.
    value = value.substr(0, value.find_first_of("\r\n"));
    int sectionEnd;
    const int line = FindKey(section, key, &sectionEnd);
    if (line >= 0) {
        std::string_view name, old;
        Classify(lines_[static_cast<size_t>(line)], &name, &old);
        // The file's spelling of the key name is kept; blanks around '=' and quotes around the old
        // value are not.
        lines_[static_cast<size_t>(line)] = std::string(name) + "=" + std::string(value);
    } else if (sectionEnd >= 0) {
        lines_.insert(lines_.begin() + sectionEnd, std::string(key) + "=" + std::string(value));
    } else {
        if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back(SectionHeader(section));
        lines_.push_back(std::string(key) + "=" + std::string(value));
    }
    return deferred_ ? iniOk : Save();
}

int IniFile::DeleteKey(std::string_view section, std::string_view key) {
    int sectionEnd;
    const int line = FindKey(section, key, &sectionEnd);
    // An absent key is success with no rewrite, even outside an update.
    if (line < 0) return iniOk;
    lines_.erase(lines_.begin() + line);
    return deferred_ ? iniOk : Save();
}

int IniFile::EndUpdate() {
    deferred_ = false;
    return Save();
}

int IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

int IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool IniFile::ReadOnlyFile(std::string* why) const {
    // A file made read-only stays as it is, as the profile writer leaves one:
    // the rename of a save would replace it whatever its mode, even for root.
    struct stat existing;
    if (stat(path_.c_str(), &existing) != 0) return false;
    if ((existing.st_mode & 0222) == 0) {
        if (why != nullptr) *why = "the file is read-only";
        return true;
    }
    if (access(path_.c_str(), W_OK) != 0) {
        if (why != nullptr) *why = std::strerror(errno);
        return true;
    }
    return false;
}

bool IniFile::CanSave(std::string* why) const {
    if (ReadOnlyFile(why)) return false;
    const std::string temporary = path_ + ".new";
    // A leftover of an interrupted write is truncated by the next one; here
    // it is only opened, and only what this call made is removed.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL tells a file this call created from one already there; an existing one is reopened
    // without truncation, so its content stays.
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) fd = open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why != nullptr) *why = std::strerror(errno);
        return false;
    }
    close(fd);
    if (made) std::remove(temporary.c_str());
    return true;
}

int IniFile::Save() const {
    if (ReadOnlyFile()) return iniWriteFailed;
    struct stat existing;
    const bool exists = stat(path_.c_str(), &existing) == 0;
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
        text += crlf_ ? "\r\n" : "\n";
    }
    const std::string temporary = path_ + ".new";
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_ ? 0600 : 0644);
    if (fd < 0) return iniWriteFailed;
    // The mode is set before a byte is written (a left-over temporary file
    // keeps its own mode through O_TRUNC).
    if (private_) {
        // Only owner read and write survive: an existing 0664 file becomes 0600, and a new one
        // gets 0600 whatever the umask did.
        if (fchmod(fd, (exists ? existing.st_mode : 0600) & 0600) != 0) {
            close(fd);
            std::remove(temporary.c_str());
            return iniWriteFailed;
        }
    } else if (exists) {
        (void)fchmod(fd, existing.st_mode & 07777);
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed write ends the loop early, and the count check below turns that into a
        // failure.
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // fsync before the rename makes the new bytes reach the disk before the name points at them.
    const bool complete = written == text.size() && fsync(fd) == 0;
    // A failed close counts too; any failure removes the temporary file and leaves the old file in
    // place.
    if (close(fd) != 0 || !complete || std::rename(temporary.c_str(), path_.c_str()) != 0) {
        std::remove(temporary.c_str());
        return iniWriteFailed;
    }
    return iniOk;
}

}  // namespace velmora
