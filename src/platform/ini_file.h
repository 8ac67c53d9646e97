// An INI file with the semantics of the Windows profile functions, for the
// settings files the design keeps in the current directory ("ZTVLSRV.INI",
// "ZTVL.INI").
//
// - Section and key names compare case-insensitively (ASCII); surrounding
//   blanks are ignored, blanks inside ("FRAME CHECK TIME") are part of them.
//   The first matching section and key win.
// - A value is the text after the first '=', without surrounding blanks and
//   without one pair of enclosing quotes ("..." or '...').
// - Integers read like the profile-integer reader: optional blanks and sign,
//   then leading decimal digits ("55zz" is 55) or 0x and hex digits; text
//   without digits is 0; an absent key or an empty value gives the default.
//   Values wrap modulo 2^32 as the 32-bit reader does.
// - A write replaces the value in place, keeps every other line (comments,
//   blank lines, unknown text) as it was, appends a missing key after the
//   last entry of its section and a missing section at the end of the file,
//   and writes the file at once (through a temporary file and a rename, so a
//   crash leaves the old or the new file, never half of one).
//   A read-only file (no write permission bit, or none for this user) is
//   not replaced: the write fails with iniWriteFailed.
// - Lines end as the file's first line does (CRLF or LF); a new file uses LF.
//
// Note: lines without '=' inside a section are kept but are not keys (the
// profile reader treats them as keys without value, which reads as absent).
// Not thread-safe: one owner (the settings page's thread) uses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

inline constexpr int iniOk = 1;
inline constexpr int iniNoFile = 0;        // Load: no such file, nothing read
inline constexpr int iniReadFailed = -1;   // Load: the file exists but cannot be read
inline constexpr int iniWriteFailed = -2;  // a write could not replace the file
inline constexpr int iniNotAFile = -3;     // Load: a folder (or a device, a pipe): nothing read
inline constexpr int iniNotText = -4;      // Load: control bytes (a binary file): nothing read

class IniFile {
  public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    // Reads the file, replacing what was held. A missing file reads as empty
    // (iniNoFile); every key then reads as absent. So does one that is not a
    // plain file (iniNotAFile) or not text (iniNotText: it holds bytes below
    // 0x20 other than tab, line and page ends, or 0x7F; text in any 8-bit
    // encoding passes).
    [[nodiscard]] int Load();

    const std::string& Path() const { return path_; }
    // Whether a write could replace the file now: the file is not read-only,
    // and the temporary file a write makes beside it is created there and
    // removed again. False with the reason in `why` ("the file is
    // read-only", or the system's: "Permission denied", "Read-only file
    // system", ...).
    [[nodiscard]] bool CanSave(std::string* why = nullptr) const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    // Booleans are integers: 0 is false, any other number true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    bool KeyExists(std::string_view section, std::string_view key) const;
    // Every key of the section with its value, in file order, read in one
    // pass (a key given twice appears twice; the first is what ReadString
    // answers).
    std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;

    // Each write updates the held lines and then the file; the lines are
    // updated even when the file cannot be written (iniWriteFailed). Between
    // BeginUpdate and EndUpdate the file is left alone (writes answer iniOk)
    // and EndUpdate writes it once: a group of keys lands together, with one
    // rewrite of the file instead of one per key.
    [[nodiscard]] int WriteString(std::string_view section, std::string_view key,
                                  std::string_view value);
    [[nodiscard]] int WriteInteger(std::string_view section, std::string_view key, int32_t value);
    [[nodiscard]] int WriteBool(std::string_view section, std::string_view key, bool value);
    // Erases the section (its header and every line up to the next
    // section) and writes it anew with `entries`, in order, in one rewrite:
    // at its old place, or at the end when it was missing.
    [[nodiscard]] int ReplaceSection(
        std::string_view section, const std::vector<std::pair<std::string, std::string>>& entries);
    // Removes the key's line (the section stays); nothing when it is absent.
    [[nodiscard]] int DeleteKey(std::string_view section, std::string_view key);
    void BeginUpdate() { deferred_ = true; }
    [[nodiscard]] int EndUpdate();

    // The profile reader's integer parse of a value (see the file comment).
    // While set, the file is written readable and writable by its owner
    // only (0600), as a file holding a secret must be; otherwise a rewrite
    // keeps the file's mode (a new file gets 0644 less the umask).
    void SetPrivate(bool isPrivate) { private_ = isPrivate; }

    // The profile reader's integer parse of a value (see the file comment).
    static int32_t ParseProfileInteger(std::string_view text, int32_t defaultValue);
    // The number a value spells, without the 32-bit wrap: *value gets the
    // leading number as the profile reader takes it ("55zz" is 55, text
    // without digits 0), held at +-2^62 when longer; answers true only when
    // the whole value (blanks aside) is that number.
    static bool ParseWholeInteger(std::string_view text, int64_t* value);

  private:
    // The file exists and may not be written (no write bit, or no access);
    // the reason in `why`.
    bool ReadOnlyFile(std::string* why = nullptr) const;
    // Index of the line holding the key, or -1; `sectionEnd` gets the index
    // after the section's last entry (-1 when the section is missing).
    int FindKey(std::string_view section, std::string_view key, int* sectionEnd) const;
    // Index of the first section's header, or -1.
    int FindSection(std::string_view section) const;
    std::string SectionHeader(std::string_view section) const;
    int Save() const;

    std::string path_;
    std::vector<std::string> lines_;  // without line ends
    bool crlf_ = false;
    bool deferred_ = false;  // between BeginUpdate and EndUpdate
    bool private_ = false;
};

}  // namespace velmora
