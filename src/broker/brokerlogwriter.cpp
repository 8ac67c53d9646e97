/*
 * Turns the engine's status lines into rows for two capped lists and lines for the critical log
 * file. Write, on any thread, stamps and cleans a line and queues it under waitingLock_, calling
 * the notify function once per batch. Drain, on the window's thread, swaps the whole queue out,
 * fills the event and critical lists and appends the critical rows to the file. CleanText relies
 * on SequenceLength to keep only well-formed UTF-8.
 */
#include "broker/brokerlogwriter.h"

#include <cstdio>

#include "platform/runtime_dir.h"

namespace velmora {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kEllipsis[] = "\xE2\x80\xA6";     // U+2026

bool Continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t SequenceLength(std::string_view text, size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    // For some lead bytes, low and high narrow the second byte's range to rule out overlong forms,
    // surrogates and code points past U+10FFFF. For example, E0 80 80 is rejected because 0x80 <
    // 0xA0.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // overlong
        if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;   // overlong
        if (b0 == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid, so nothing past text is read.
    if (i + length > text.size()) return 0;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < low || b1 > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (!Continuation(static_cast<unsigned char>(text[i + k]))) return 0;
    }
    return length;
}

}  // namespace

BrokerLogWriter::BrokerLogWriter(std::string path) : path_(std::move(path)) {
    if (path_.empty()) path_ = RuntimePath(kFileName);
}

std::string BrokerLogWriter::TimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d  %H:%M:%S", &local);
    return text;
}

std::string BrokerLogWriter::CleanText(std::string_view text) {
    std::string clean;
    clean.reserve(text.size() < kLineLimit ? text.size() : kLineLimit);
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = SequenceLength(text, i);
        const size_t add = length == 0 ? sizeof(kReplacement) - 1 : length;
        // The budget counts a replacement as its three bytes. Once the next piece would pass
        // kLineLimit, the ellipsis ends the text and the rest is dropped.
        if (clean.size() + add > kLineLimit) {
            clean += kEllipsis;
            break;
        }
        // An invalid byte is replaced on its own and the scan moves one byte on. So E2 80 41
        // becomes U+FFFD, U+FFFD, 'A': at E2 the third byte is no continuation, and 80 alone is
        // invalid.
        if (length == 0) {
            clean += kReplacement;
            i += 1;
            continue;
        }
        const auto b0 = static_cast<unsigned char>(text[i]);
        const bool c1 = length == 2 && b0 == 0xC2 &&
                        static_cast<unsigned char>(text[i + 1]) < 0xA0;  // U+0080..U+009F
        // A control character, of one byte or two, becomes a single blank, so the row stays on one
        // line.
        if (b0 < 0x20 || b0 == 0x7F || c1) {
            clean += ' ';  // no line breaks, tabs or other controls in a row
        } else {
            clean.append(text.substr(i, length));
        }
        i += length;
    }
    return clean;
}

void BrokerLogWriter::SetNotify(std::function<void()> notify) {
    std::lock_guard<std::mutex> guard(waitingLock_);
    notify_ = std::move(notify);
    // Setting a notify function re-arms it, so the next Write calls it even if an earlier batch
    // was never drained.
    notifyArmed_ = true;
}

void BrokerLogWriter::Write(int level, std::string_view text) {
    // While the UI flag is clear, the line is lost for the lists and the file alike.
    if (!enabled_.load()) return;
    Waiting line{level == 1, {TimeText(std::time(nullptr)), CleanText(text)}};
    std::lock_guard<std::mutex> guard(waitingLock_);
    // At kWaitingLimit the oldest waiting line is dropped and counted, so the queue never grows
    // past kWaitingLimit.
    if (waiting_.size() >= kWaitingLimit) {
        waiting_.pop_front();
        dropped_.fetch_add(1);
    }
    waiting_.push_back(std::move(line));
    if (notifyArmed_ && notify_) {
        // Only Drain or SetNotify arms the call again, so however many lines come before a drain,
        // the window is woken once.
        notifyArmed_ = false;
        notify_();
    }
}

size_t BrokerLogWriter::Drain() {
    std::deque<Waiting> batch;
    {
        std::lock_guard<std::mutex> guard(waitingLock_);
        // Swapping under the lock keeps it short, and the lists and the file are handled outside
        // it. Re-arming here makes the next Write begin a new batch.
        batch.swap(waiting_);
        notifyArmed_ = true;
    }
    if (batch.empty()) return 0;
    std::vector<LogRow> all, critical;
    all.reserve(batch.size());
    for (Waiting& w : batch) {
        // The critical list gets a copy, because the row itself is moved into the event list on
        // the next line.
        if (w.critical) critical.push_back(w.row);
        all.push_back(std::move(w.row));
    }
    events_.PushNewest(all);
    critical_.PushNewest(critical);
    AppendToFile(critical);
    return batch.size();
}

void BrokerLogWriter::AppendToFile(const std::vector<LogRow>& rows) {
    if (rows.empty() || path_.empty()) return;
    // The file is opened in append mode for each drain and closed again. A failed open loses these
    // rows for the file only, and a short write loses that row and the rest.
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    if (file == nullptr) return;
    for (const LogRow& row : rows) {
        const std::string line = row.time + row.text + "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) break;
    }
    (void)std::fclose(file);
}

}  // namespace velmora
