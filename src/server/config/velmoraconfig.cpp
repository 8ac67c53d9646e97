/*
 * Maps VelmoraConfig to and from the INI file. ReadConfig reads every key with its default,
 * replaces values the settings page could not show, and adds a note for each replacement.
 * LoadConfig loads the file, turns load failures into notes, and refuses a port that is not
 * usable. WriteConfig writes the whole record in one BeginUpdate/EndUpdate rewrite, with
 * WritePassword storing or deleting the hash.
 */
#include "server/config/velmoraconfig.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/ini_file.h"
#include "server/config/passwordhash.h"

namespace velmora {
namespace {

constexpr std::string_view kFrameCheckTime = "FRAME CHECK TIME";
constexpr std::string_view kFrameServiceDelay = "FRAME SERVICE DELAY";
constexpr std::string_view kMaxSendBlock = "MAX SEND BLOCK";
constexpr std::string_view kUserSection = "USER";
constexpr std::string_view kAllowKey = "ALLOW";
constexpr std::string_view kPasswordKey = "PASSWORD";

bool IsDepth(int64_t bits) {
    return bits == 24 || bits == 16 || bits == 8;
}

// A field the settings page bounds: read whole, then the value the page
// would show (`shown` of the number read). A replacement, or a value that
// is not a whole number, is described in `replaced`.
template <typename Shown>
int64_t ReadShown(const IniFile& ini, std::string_view section, std::string_view key,
                  int64_t absent, Shown shown, std::string_view bounds,
                  std::vector<std::string>* replaced) {
    // A missing key and a key with an empty value both give `absent` and add no note.
    if (!ini.KeyExists(section, key)) return absent;
    const std::string text = ini.ReadString(section, key, "");
    if (text.empty()) return absent;
    int64_t read = 0;
    const bool whole = IniFile::ParseWholeInteger(text, &read);
    const int64_t used = shown(read);
    // A note is added when the text is not a whole number or when `shown` changed it. For example,
    // CONNECTIONS 25 is used as 10, and the note ends "is not from 1 to 10: 10 is used".
    if ((!whole || used != read) && replaced != nullptr) {
        // Appended piece by piece: GCC 12 at -O2 takes a chain of + on
        // temporaries for an overlapping copy (-Wrestrict).
        std::string line = "[";
        line.append(section).append("] ").append(key).append(" \"").append(text);
        line.append("\" in ").append(ini.Path()).append(" is not ").append(bounds);
        line.append(": ").append(std::to_string(used)).append(" is used");
        replaced->push_back(std::move(line));
    }
    return used;
}

}  // namespace

// Types 1 to 4 pick adsl, k144, k56 and k38. Type 0 and any other value, -1 included, fall to lan.
NETWORK_PRESET& VelmoraConfig::Preset(int type) {
    switch (type) {
        case 1:
            return adsl;
        case 2:
            return k144;
        case 3:
            return k56;
        case 4:
            return k38;
        default:
            return lan;
    }
}

const NETWORK_PRESET& VelmoraConfig::Preset(int type) const {
    return const_cast<VelmoraConfig&>(*this).Preset(type);
}

// A name matches either a type's drop-down item or its section name; no match gives -1.
int NetworkIndex(std::string_view network) {
    for (int i = 0; i < kNetworkTypes; ++i) {
        if (network == kNetworkItems[static_cast<size_t>(i)] ||
            network == kNetworkNames[static_cast<size_t>(i)]) {
            return i;
        }
    }
    return -1;
}

std::string ConfigFilePath() {
    char cwd[PATH_MAX];
    // When the working directory cannot be read, the bare file name is returned.
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return kConfigFileName;
    return std::string(cwd) + "/" + kConfigFileName;
}

VelmoraConfig ReadConfig(const IniFile& ini, std::vector<std::string>* replaced) {
    VelmoraConfig c;
    c.network = ini.ReadString("BASIC", "NETWORK", "LAN");
    // The port comes through the integer reader and a 16-bit cast; LoadConfig checks the text
    // again.
    c.port = static_cast<uint16_t>(ini.ReadInteger("SOCKET", "PORT", 8888));
    for (int type = 0; type < kNetworkTypes; ++type) {
        const std::string_view section = kNetworkNames[static_cast<size_t>(type)];
        NETWORK_PRESET& p = c.Preset(type);
        // Preset fields are not bounded here. Values outside the spin bounds stay in the record
        // and are only clamped when the page shows them.
        p.frameCheckTime = static_cast<uint16_t>(
            ini.ReadInteger(section, kFrameCheckTime, kAbsentPreset.frameCheckTime));
        p.frameServiceDelay = static_cast<uint16_t>(
            ini.ReadInteger(section, kFrameServiceDelay, kAbsentPreset.frameServiceDelay));
        p.maxSendBlock = static_cast<uint16_t>(
            ini.ReadInteger(section, kMaxSendBlock, kAbsentPreset.maxSendBlock));
    }
    const int selected = NetworkIndex(c.network);
    // A network name of no known type uses the first preset as current, while c.network keeps the
    // unknown name.
    c.current = c.Preset(selected < 0 ? 0 : selected);
    c.pointerFirst = ini.ReadBool("POINTER", "POINTER IMAGE PRIORITY PROCESS", false) ? 1 : 0;
    // Each bounded field falls back when absent (1, 6, 16 and 2) and is corrected when out of
    // range. For example, CONTROL TYPE 7 becomes 1, DATA COMPRESS LEVEL 0 becomes 1, COLOR 12
    // becomes 16, and CONNECTIONS 0 becomes 1.
    c.controlType = static_cast<uint8_t>(ReadShown(
        ini, "CONTROL", "CONTROL TYPE", 1, [](int64_t v) { return v >= 1 && v <= 3 ? v : 1; },
        "1, 2 or 3", replaced));
    c.compressLevel = static_cast<uint8_t>(ReadShown(
        ini, "COMPRESS", "DATA COMPRESS LEVEL", 6,
        [](int64_t v) { return std::clamp<int64_t>(v, 1, 6); }, "from 1 to 6", replaced));
    c.trace = ini.ReadBool("TRACE", "TRACE", false) ? 1 : 0;
    c.colorBits = static_cast<uint8_t>(ReadShown(
        ini, "COLOR CONVERT", "COLOR", 16, [](int64_t v) { return IsDepth(v) ? v : 16; },
        "24, 16 or 8", replaced));
    c.maxUsers = static_cast<int16_t>(ReadShown(
        ini, "USER", "CONNECTIONS", 2, [](int64_t v) { return std::clamp<int64_t>(v, 1, 10); },
        "from 1 to 10", replaced));
    c.allow = ini.ReadString(kUserSection, kAllowKey, "");
    c.passwordHash = ini.ReadString(kUserSection, kPasswordKey, "");
    // An unusable hash stays in the record as read, so PasswordMatches refuses every logon; the
    // only other effect is the note.
    if (!c.passwordHash.empty() && !PasswordHashUsable(c.passwordHash) && replaced != nullptr) {
        replaced->push_back("[USER] PASSWORD in " + ini.Path() +
                            " is not a password hash this server can check: every logon is "
                            "refused until the password is set again (VelmoraServer "
                            "--set-password)");
    }
    return c;
}

int LoadConfig(IniFile& ini, VelmoraConfig* config, std::vector<std::string>* notes,
               std::string* error) {
    // A load failure only adds a note. ReadConfig still runs, and each key the IniFile lacks gets
    // its default.
    const int loaded = ini.Load();
    if (loaded == iniNotAFile) {
        notes->push_back(ini.Path() + " is not a file (a folder?): the defaults are used");
    } else if (loaded == iniNotText) {
        notes->push_back(ini.Path() + " is not a text file: the defaults are used");
    } else if (loaded == iniReadFailed) {
        notes->push_back(ini.Path() + " cannot be read: the defaults are used");
    }
    *config = ReadConfig(ini, notes);
    // The record keeps 16 bits: a port beyond them, or one the 32-bit
    // reader wraps into range, would make the server listen somewhere else.
    const std::string text = ini.ReadString("SOCKET", "PORT", "");
    // Only a present, non-empty PORT is checked; without one the 8888 from ReadConfig stands. A
    // text that is not a whole number, such as "abc", is refused. An accepted value replaces the
    // 16-bit read, so both agree.
    if (!text.empty()) {
        int64_t port = 0;
        if (!IniFile::ParseWholeInteger(text, &port) || port < kLowestPort || port > kHighestPort) {
            *error = "[SOCKET] PORT \"" + text + "\" in " + ini.Path() +
                     " is not a usable port: the server takes UDP ports P and P + 1, P from 1 to "
                     "65534";
            return kConfigPortRefused;
        }
        config->port = static_cast<uint16_t>(port);
    }
    return kConfigLoaded;
}

int WritePassword(IniFile& ini, const std::string& hash) {
    // An empty hash deletes the key instead of writing an empty value, so ReadConfig then finds no
    // password. SetPrivate(true) is called before the hash is written.
    if (hash.empty()) return ini.DeleteKey(kUserSection, kPasswordKey);
    ini.SetPrivate(true);
    return ini.WriteString(kUserSection, kPasswordKey, hash);
}

int WriteConfig(const VelmoraConfig& c, IniFile& ini) {
    int result = iniOk;
    // keep records the last negative result. A later success does not clear it, so one failed
    // write makes the whole result negative.
    const auto keep = [&result](int r) {
        if (r < 0) result = r;
    };
    // Every key in one rewrite of the file.
    ini.BeginUpdate();
    keep(ini.WriteString("BASIC", "NETWORK", c.network));
    keep(ini.WriteInteger("SOCKET", "PORT", c.port));
    for (int type = 0; type < kNetworkTypes; ++type) {
        const std::string_view section = kNetworkNames[static_cast<size_t>(type)];
        const NETWORK_PRESET& p = c.Preset(type);
        keep(ini.WriteInteger(section, kFrameCheckTime, p.frameCheckTime));
        keep(ini.WriteInteger(section, kFrameServiceDelay, p.frameServiceDelay));
        keep(ini.WriteInteger(section, kMaxSendBlock, p.maxSendBlock));
    }
    keep(ini.WriteBool("POINTER", "POINTER IMAGE PRIORITY PROCESS", c.pointerFirst != 0));
    // A controlType or colorBits outside its allowed values is not written, so those keys are left
    // out of this rewrite.
    if (c.controlType >= 1 && c.controlType <= 3) {
        keep(ini.WriteInteger("CONTROL", "CONTROL TYPE", c.controlType));
    }
    keep(ini.WriteInteger("COMPRESS", "DATA COMPRESS LEVEL", c.compressLevel));
    keep(ini.WriteBool("TRACE", "TRACE", c.trace != 0));
    if (IsDepth(c.colorBits)) keep(ini.WriteInteger("COLOR CONVERT", "COLOR", c.colorBits));
    keep(ini.WriteInteger("USER", "CONNECTIONS", c.maxUsers));
    keep(WritePassword(ini, c.passwordHash));
    // EndUpdate's result counts too, so a failed rewrite fails the call even when every key was
    // accepted.
    keep(ini.EndUpdate());
    return result;
}

}  // namespace velmora
