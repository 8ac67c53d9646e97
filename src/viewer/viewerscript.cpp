/*
 * Turns the lines of a headless script into ScriptCommand values. ParseLine strips comments, takes
 * the first word as a lowercase verb and reads the remaining words for that verb; Load runs it
 * over every line of a file and stops at the first bad one. Keyboard commands become finished
 * KEY_EVENT sequences, through TextKeys for typed text and NamedKeys for key chords, while mouse
 * commands become coordinates plus a list of mouse actions. Nothing is sent; commands are only
 * built.
 */
#include "viewer/viewerscript.h"

#include <cctype>
#include <charconv>
#include <fstream>

#include "protocol/virtualkeymap.h"

namespace velmora {
namespace {

// Virtual-key codes of the modifiers, used by Press for shifted characters and by kNamed for
// chords.
constexpr uint8_t kShift = 0x10, kControl = 0x11, kAlt = 0x12;

struct Named {
    const char* name;
    uint8_t vk;
    bool extended;
};
// Searched by exact lowercase name, and several aliases share one code; extended marks the keys
// whose events carry kfExtended.
constexpr Named kNamed[] = {
    {"enter", 0x0D, false},    {"return", 0x0D, false},      {"tab", 0x09, false},
    {"escape", 0x1B, false},   {"esc", 0x1B, false},         {"backspace", 0x08, false},
    {"space", 0x20, false},    {"delete", 0x2E, true},       {"del", 0x2E, true},
    {"insert", 0x2D, true},    {"home", 0x24, true},         {"end", 0x23, true},
    {"pageup", 0x21, true},    {"pagedown", 0x22, true},     {"left", 0x25, true},
    {"up", 0x26, true},        {"right", 0x27, true},        {"down", 0x28, true},
    {"ctrl", kControl, false}, {"control", kControl, false}, {"alt", kAlt, false},
    {"shift", kShift, false},  {"super", 0x5B, true},        {"hangul", 0x15, true},
};

// Key-up and extended are independent flags and are combined in a single flags field.
KEY_EVENT Event(uint8_t vk, bool up, bool extended) {
    KEY_EVENT e{};
    e.virtualKey = vk;
    e.flags = (extended ? kfExtended : 0) | (up ? kfKeyUp : 0);
    return e;
}

// A shifted character gives four events (shift down, key down, key up, shift up); any other
// character gives two.
void Press(std::vector<KEY_EVENT>* out, uint8_t vk, bool shift, bool extended = false) {
    if (shift) out->push_back(Event(kShift, false, false));
    out->push_back(Event(vk, false, extended));
    out->push_back(Event(vk, true, extended));
    if (shift) out->push_back(Event(kShift, true, false));
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The next blank-separated word of `rest`, which is advanced past it.
std::string_view Word(std::string_view& rest) {
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

// The whole word must be a decimal int32, so "12px" and "" fail; from_chars accepts a leading
// minus but not a plus.
bool Number(std::string_view word, int32_t* value) {
    if (word.empty()) return false;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *value);
    return ec == std::errc() && end == word.data() + word.size();
}

// An empty word means left, so "click 10 20" clicks the left button; an unknown name sets *ok to
// false and returns 0.
int32_t Button(std::string_view word, bool down, bool* ok) {
    *ok = true;
    const std::string b = Lower(word);
    if (b.empty() || b == "left") return down ? maLeftDown : maLeftUp;
    if (b == "right") return down ? maRightDown : maRightUp;
    if (b == "middle") return down ? maMiddleDown : maMiddleUp;
    *ok = false;
    return 0;
}

int ParseMouse(const std::string& verb, std::string_view rest, ScriptCommand* out,
               std::string* error) {
    // Every mouse verb needs X and Y, and negative values are accepted.
    if (!Number(Word(rest), &out->x) || !Number(Word(rest), &out->y)) {
        *error = verb + " needs X and Y";
        return -1;
    }
    // The third word is the button for click, down and up, the delta for wheel, and must be absent
    // for move.
    const std::string_view extra = Word(rest);
    if (verb == "move") {
        out->kind = ScriptCommand::Kind::kMove;
        if (extra.empty()) return 1;
        *error = "move takes X and Y only";
        return -1;
    }
    out->kind = ScriptCommand::Kind::kMouse;
    if (verb == "wheel") {
        if (!Number(extra, &out->wheel)) {
            *error = "wheel needs X, Y and DELTA";
            return -1;
        }
        out->actions = {maWheel};
        return 1;
    }
    bool ok = true;
    if (verb == "click") {
        // A click becomes two actions, a down and then an up of the same button; both calls judge
        // the same word, so they agree on ok.
        out->actions = {Button(extra, true, &ok), Button(extra, false, &ok)};
    } else {
        // For the verb "up" this gives the release action.
        out->actions = {Button(extra, verb == "down", &ok)};
    }
    if (!ok) *error = "unknown button " + std::string(extra) + " (left, right or middle)";
    return ok ? 1 : -1;
}

}  // namespace

bool ViewerScript::TextKeys(std::string_view text, std::vector<KEY_EVENT>* out,
                            std::string* error) {
    // Stops at the first character that has no key; events for the characters before it are
    // already appended to out.
    for (const char c : text) {
        uint8_t vk = 0;
        bool shift = false;
        if (!UsLayoutKeyForCharacter(c, &vk, &shift)) {
            *error = "no key types the character '" + std::string(1, c) + "'";
            return false;
        }
        Press(out, vk, shift);
    }
    return true;
}

bool ViewerScript::NamedKeys(std::string_view name, std::vector<KEY_EVENT>* out,
                             std::string* error) {
    std::vector<std::pair<uint8_t, bool>> keys;  // modifiers first, the key last
    std::string_view rest = name;
    while (!rest.empty()) {
        // The text is split on '+', and rest is moved past each plus.
        const size_t plus = rest.find('+');
        const std::string part = Lower(rest.substr(0, plus));
        rest.remove_prefix(plus == std::string_view::npos ? rest.size() : plus + 1);
        // Refuses an empty part, as in "+a" or "ctrl++a", and a trailing plus, as in "ctrl+",
        // where a plus was found but nothing follows it.
        if (part.empty() || (plus != std::string_view::npos && rest.empty())) {
            *error = "a key name is missing in " + std::string(name);
            return false;
        }
        uint8_t vk = 0;
        bool extended = false, shift = false, found = false;
        for (const Named& n : kNamed) {
            if (part == n.name) vk = n.vk, extended = n.extended, found = true;
        }
        int32_t code = 0;
        // Hex form from 1 to 255: for example, "0x41" gives 65, while "0x" alone is too short and
        // ends as an unknown key.
        if (!found && part.size() > 2 && part.compare(0, 2, "0x") == 0) {
            const auto [end, ec] =
                std::from_chars(part.data() + 2, part.data() + part.size(), code, 16);
            found = ec == std::errc() && end == part.data() + part.size() && code > 0 && code < 256;
            vk = static_cast<uint8_t>(code);
        } else if (!found && part.size() >= 2 && part[0] == 'f' &&
                   Number(std::string_view(part).substr(1), &code) && code >= 1 && code <= 24) {
            vk = static_cast<uint8_t>(0x70 + code - 1);
            found = true;
        } else if (!found && part.size() == 1) {
            // A single character is accepted only when it needs no Shift on a US layout; part is
            // already lowercase, so "A" acts as "a", while "!" is refused.
            found = UsLayoutKeyForCharacter(part[0], &vk, &shift) && !shift;
        }
        if (!found) {
            *error = "unknown key " + part;
            return false;
        }
        keys.emplace_back(vk, extended);
    }
    // This is only reached when name is empty, because the loop then never runs.
    if (keys.empty()) {
        *error = "key needs a NAME";
        return false;
    }
    // All presses in order, then the releases in reverse: "ctrl+alt+delete" gives ctrl, alt,
    // delete down, then delete, alt, ctrl up.
    for (const auto& [vk, extended] : keys) out->push_back(Event(vk, false, extended));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        out->push_back(Event(it->first, true, it->second));
    }
    return true;
}

int ViewerScript::ParseLine(std::string_view line, ScriptCommand* out, std::string* error) {
    *out = ScriptCommand();
    if (const size_t hash = line.find('#'); hash != std::string_view::npos && !line.empty()) {
        // '#' inside "type" text is typed; anywhere else it starts a comment.
        std::string_view probe = line;
        // The first word is read from a copy, so parsing below still starts from the whole line;
        // "type" is matched in any letter case.
        if (Lower(Word(probe)) != "type") line = line.substr(0, hash);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::string_view rest = line;
    // Verbs are case-insensitive, but arguments such as a snapshot file name keep their case.
    const std::string verb = Lower(Word(rest));
    // A blank line or a comment-only line gives 0 and no command.
    if (verb.empty()) return 0;
    using Kind = ScriptCommand::Kind;
    if (verb == "control") {
        const std::string what = Lower(Word(rest));
        // Exactly one word, on or off in any case, must follow control.
        if ((what != "on" && what != "off") || !Word(rest).empty()) {
            *error = "control takes on or off";
            return -1;
        }
        out->kind = Kind::kControl;
        out->on = what == "on";
        return 1;
    }
    if (verb == "move" || verb == "click" || verb == "down" || verb == "up" || verb == "wheel") {
        return ParseMouse(verb, rest, out, error);
    }
    if (verb == "type") {
        out->kind = Kind::kKeys;
        // Only one separator is removed, so "type  a" types a space and then 'a'.
        if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        return TextKeys(rest, &out->keys, error) ? 1 : -1;
    }
    if (verb == "key") {
        out->kind = Kind::kKeys;
        const std::string_view name = Word(rest);
        return NamedKeys(name, &out->keys, error) ? 1 : -1;
    }
    if (verb == "sleep" || verb == "settle") {
        int32_t ms = 0, limit = 0;
        const bool hasMs = Number(Word(rest), &ms);
        const std::string_view limitWord = Word(rest);
        // A LIMIT is allowed only for settle and must be positive; sleep with a second word fails.
        const bool limitOk =
            limitWord.empty() || (verb == "settle" && Number(limitWord, &limit) && limit > 0);
        if (!hasMs || ms < 0 || !limitOk || !Word(rest).empty()) {
            *error = verb + (verb == "settle" ? " takes MS [LIMIT_MS]" : " takes MS");
            return -1;
        }
        out->kind = verb == "sleep" ? Kind::kSleep : Kind::kSettle;
        out->ms = static_cast<uint32_t>(ms);
        // Without a LIMIT the limit is 10000 ms, so "settle 500" waits for 500 ms of quiet, at
        // most 10 s.
        out->limitMs = limit > 0 ? static_cast<uint32_t>(limit) : 10000;
        return 1;
    }
    if (verb == "snapshot") {
        out->kind = Kind::kSnapshot;
        // Only the first word is taken, so a file name cannot contain blanks.
        out->file = std::string(Word(rest));
        if (!out->file.empty()) return 1;
        *error = "snapshot needs a FILE";
        return -1;
    }
    if (verb == "figures" || verb == "members" || verb == "quit") {
        out->kind = verb == "figures"   ? Kind::kFigures
                    : verb == "members" ? Kind::kMembers
                                        : Kind::kQuit;
        return 1;
    }
    *error = "unknown command " + verb;
    return -1;
}

bool ViewerScript::Load(const std::string& path, std::vector<ScriptCommand>* out,
                        std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the script " + path;
        return false;
    }
    std::string line;
    // Lines are numbered from 1 for the messages; on a bad line, out keeps the commands already
    // appended before it.
    for (int number = 1; std::getline(in, line); ++number) {
        ScriptCommand command;
        std::string why;
        const int result = ParseLine(line, &command, &why);
        if (result < 0) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        // Blank and comment lines are skipped but still counted, so later line numbers match the
        // file.
        if (result == 0) continue;
        command.line = number;
        out->push_back(std::move(command));
    }
    return true;
}

}  // namespace velmora
