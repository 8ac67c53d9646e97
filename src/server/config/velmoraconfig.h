// The server's configuration record and its file "ZTVLSRV.INI" in the current
// directory. ReadConfig and WriteConfig are the file side of the settings
// page's Load and Save (settingsmodel.h); a server without a window uses them
// directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class IniFile;

// Timing of one network type (milliseconds, blocks).
struct NETWORK_PRESET {
    uint16_t frameCheckTime;     // desktop-change check interval
    uint16_t frameServiceDelay;  // image send delay
    uint16_t maxSendBlock;       // largest number of blocks per transmission
    bool operator==(const NETWORK_PRESET&) const = default;
};

inline constexpr int kNetworkTypes = 5;
// Names stored in [BASIC] NETWORK, which are also the presets' section names.
inline constexpr std::array<std::string_view, kNetworkTypes> kNetworkNames = {"LAN", "ADSL", "144K",
                                                                              "56K", "38K"};
// The drop-down's item texts, in the same order.
inline constexpr std::array<std::string_view, kNetworkTypes> kNetworkItems = {
    "LAN", "ADSL", "144kbps Modem", "56kbps Modem", "38kbps Modem"};
// A preset's values when its keys are absent from the file.
inline constexpr NETWORK_PRESET kAbsentPreset = {50, 10, 100};
// The Default button's values per network type.
inline constexpr std::array<NETWORK_PRESET, kNetworkTypes> kDefaultPresets = {
    {{20, 50, 70}, {30, 60, 60}, {50, 100, 50}, {50, 100, 40}, {100, 100, 40}}};

inline constexpr char kConfigFileName[] = "ZTVLSRV.INI";

// Bounds of the user limit (the settings page's E_MAXUSER).
inline constexpr int kUserLimitMin = 1;
inline constexpr int kUserLimitMax = 10;

struct VelmoraConfig {
    std::string network = "LAN";  // one of kNetworkNames when written by the server
    uint16_t port = 8888;         // UDP port P; the engine also binds P + 1
    NETWORK_PRESET lan = kAbsentPreset;
    NETWORK_PRESET adsl = kAbsentPreset;
    NETWORK_PRESET k144 = kAbsentPreset;
    NETWORK_PRESET k56 = kAbsentPreset;
    NETWORK_PRESET k38 = kAbsentPreset;
    NETWORK_PRESET current = kAbsentPreset;  // the values in effect
    uint8_t pointerFirst = 0;                // stored and shown only
    uint8_t controlType = 1;                 // 1 grant, 2 ask first, 3 never grant
    uint8_t compressLevel = 6;               // read when the send thread starts
    uint8_t trace = 0;                       // stored and shown only
    uint8_t colorBits = 16;                  // 24, 16 or 8
    int16_t maxUsers = 2;
    // [USER] ALLOW as written: the addresses and ranges that may connect
    // (the engine's allow list); empty: every address. Read at start only.
    std::string allow;
    // [USER] PASSWORD: the hash of the logon password (passwordhash.h);
    // empty: no password. One that cannot be checked refuses every logon.
    std::string passwordHash;

    // The preset of network type 0..4 (LAN, ADSL, 144K, 56K, 38K).
    NETWORK_PRESET& Preset(int type);
    const NETWORK_PRESET& Preset(int type) const;
};

// Position 0..4 of a network name, or -1. Both the stored names ("56K") and
// the drop-down texts ("56kbps Modem") are recognised, exactly as written.
int NetworkIndex(std::string_view network);

// Current directory + "/ZTVLSRV.INI".
std::string ConfigFilePath();

// Reads every key (absent keys give the defaults) and puts the preset of the
// named network type, or the LAN preset for an unknown name, into `current`.
// The values the settings page bounds are taken as the page shows them, read
// whole (no 32-bit wrap) and then replaced when the page could not show
// them: the user limit clamped to 1..10, the compression level to 1..6, a
// control type other than 1, 2 or 3 as 1 (the page's checked button), a
// colour depth other than 24, 16 or 8 as 16 (no pixel format exists for
// it). Each replacement is described in `replaced`, when given, with the
// text as written and the value used, and so is a [USER] PASSWORD that is
// not a hash the server can check (never quoted: it may be a password typed
// into the file). The presets and the port are kept as
// read (the port is checked by LoadConfig).
VelmoraConfig ReadConfig(const IniFile& ini, std::vector<std::string>* replaced = nullptr);

// The port range the server takes: it binds P and P + 1.
inline constexpr int kLowestPort = 1;
inline constexpr int kHighestPort = 65534;

// LoadConfig results.
inline constexpr int kConfigLoaded = 1;
inline constexpr int kConfigPortRefused = -1;

// The program's start-up read: loads the file and reads it (ReadConfig).
// `notes` gets a sentence for a file that is a folder, not text or
// unreadable (the defaults are used) and for every replaced value. A
// [SOCKET] PORT that is not a whole number from 1 to 65534 refuses the
// start: kConfigPortRefused, with `error` quoting the text as written.
[[nodiscard]] int LoadConfig(IniFile& ini, VelmoraConfig* config, std::vector<std::string>* notes,
                             std::string* error);

// Writes [USER] PASSWORD, or removes it for an empty hash, and keeps the
// file private (0600) while it holds a hash. Only that key changes.
[[nodiscard]] int WritePassword(IniFile& ini, const std::string& hash);

// Writes every key in the designed order (and PASSWORD, or removes it);
// CONTROL TYPE only when it is 1..3 and COLOR only when it is 24, 16 or 8.
// iniOk, or iniWriteFailed when any write failed (all are still attempted).
[[nodiscard]] int WriteConfig(const VelmoraConfig& config, IniFile& ini);

}  // namespace velmora
