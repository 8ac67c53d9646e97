/*
 * Reads broker settings overrides as comma-separated name=value entries. bindAddress takes a
 * dotted IPv4 address, and every other name goes through kFields, a table of member pointers to
 * the BrokerSettings field each one sets. Entries apply one by one. A bad entry leaves its field
 * unchanged, adds a complaint line and makes the result false, while the other entries still
 * apply. BrokerSettingsFromEnvironment applies the text of ZTBROKER_TEST_SETTINGS on top of the
 * defaults.
 */
#include "broker/brokersettings.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace velmora {
namespace {

// In kFields exactly one of u32 and i32 is set, and which one picks both the accepted range and
// the type written.
struct Field {
    const char* name;
    uint32_t BrokerSettings::*u32;
    int32_t BrokerSettings::*i32;
};

constexpr Field kFields[] = {
    {"startSettleMs", &BrokerSettings::startSettleMs, nullptr},
    {"shutdownSettleMs", &BrokerSettings::shutdownSettleMs, nullptr},
    {"socketWaitMs", &BrokerSettings::socketWaitMs, nullptr},
    {"controlPollMs", &BrokerSettings::controlPollMs, nullptr},
    {"idleWaitMs", &BrokerSettings::idleWaitMs, nullptr},
    {"activePassMs", &BrokerSettings::activePassMs, nullptr},
    {"connectionPollMs", &BrokerSettings::connectionPollMs, nullptr},
    {"firstResendMs", &BrokerSettings::firstResendMs, nullptr},
    {"maxInFlight", &BrokerSettings::maxInFlight, nullptr},
    {"deliveryStallMs", &BrokerSettings::deliveryStallMs, nullptr},
    {"takeStallMs", &BrokerSettings::takeStallMs, nullptr},
    {"managerActivePollMs", &BrokerSettings::managerActivePollMs, nullptr},
    {"managerPollMs", &BrokerSettings::managerPollMs, nullptr},
    {"maxSetupThreads", &BrokerSettings::maxSetupThreads, nullptr},
    {"maxKeptSlots", nullptr, &BrokerSettings::maxKeptSlots},
    {"setupRoundTripMs", &BrokerSettings::setupRoundTripMs, nullptr},
    {"setupPollMs", &BrokerSettings::setupPollMs, nullptr},
    {"disconnectWaitMs", &BrokerSettings::disconnectWaitMs, nullptr},
    {"lifeCheckIntervalMs", &BrokerSettings::lifeCheckIntervalMs, nullptr},
    {"serverSilenceMs", &BrokerSettings::serverSilenceMs, nullptr},
    {"applicationSilenceMs", &BrokerSettings::applicationSilenceMs, nullptr},
    {"pingWaitMs", &BrokerSettings::pingWaitMs, nullptr},
    {"lifeCheckAckWaitMs", &BrokerSettings::lifeCheckAckWaitMs, nullptr},
};

// The whole text must be a decimal number within [low, high]. For a uint32_t field, "12" passes,
// while "12ms", "-3" and "99999999999" fail. strtoll also accepts leading blanks and a sign, and
// an out-of-range long long fails through errno.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

bool ApplyOne(const std::string& name, const std::string& value, BrokerSettings& settings) {
    if (name == "bindAddress") {
        in_addr a{};
        if (inet_pton(AF_INET, value.c_str(), &a) != 1) return false;
        // Kept as s_addr, in the network byte order that inet_pton gives.
        settings.bindAddressRaw = a.s_addr;
        return true;
    }
    for (const Field& f : kFields) {
        if (name != f.name) continue;
        long long v = 0;
        if (f.u32 != nullptr) {
            if (!ParseNumber(value, 0, UINT32_MAX, &v)) return false;
            settings.*f.u32 = static_cast<uint32_t>(v);
        } else {
            if (!ParseNumber(value, INT32_MIN, INT32_MAX, &v)) return false;
            settings.*f.i32 = static_cast<int32_t>(v);
        }
        return true;
    }
    // An unknown name is rejected just like a bad value.
    return false;
}

}  // namespace

bool ApplyBrokerSettings(const std::string& text, BrokerSettings& settings,
                         std::string* complaints) {
    bool ok = true;
    std::stringstream entries(text);
    std::string entry;
    // Empty entries, as from ",," or a trailing comma, are skipped. Blanks are not trimmed, so "
    // maxInFlight=4" is not understood. "maxInFlight=8,foo=1" sets maxInFlight, complains about
    // foo and returns false.
    while (std::getline(entries, entry, ',')) {
        if (entry.empty()) continue;
        // The entry is split at its first '=', and an entry without one is not understood.
        const size_t eq = entry.find('=');
        const bool applied = eq != std::string::npos &&
                             ApplyOne(entry.substr(0, eq), entry.substr(eq + 1), settings);
        if (!applied) {
            ok = false;
            if (complaints != nullptr)
                *complaints += "broker settings: \"" + entry + "\" is not understood\n";
        }
    }
    return ok;
}

BrokerSettings BrokerSettingsFromEnvironment(std::string* complaints) {
    BrokerSettings settings;
    const char* text = std::getenv("ZTBROKER_TEST_SETTINGS");
    // The result is ignored: the complaints carry the detail, and the settings keep every entry
    // that applied. When the variable is unset, the defaults stand.
    if (text != nullptr) (void)ApplyBrokerSettings(text, settings, complaints);
    return settings;
}

}  // namespace velmora
