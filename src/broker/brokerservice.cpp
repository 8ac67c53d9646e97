/*
 * Runs one broker. Start raises the descriptor limit, creates the engine, and, for a shown broker,
 * wires its log channel and status hooks to the log writer and lamps. It then opens the engine and
 * only afterwards creates the instance manager, whose exit callback is RequestExit. An exit
 * request sets a flag under exitMutex_, calls any handler and wakes WaitForExitRequest. Stop tears
 * down the manager before the engine. RunBrokerWithoutWindow chains these steps for the hidden
 * program.
 */
#include "broker/brokerservice.h"

#include <cstdio>

#include "broker/exitsignals.h"
#include "platform/descriptorlimit.h"

namespace velmora {

BrokerService::BrokerService(std::string name, bool shown, const BrokerSettings& settings,
                             std::string logPath)
    : name_(std::move(name)), shown_(shown), settings_(settings), log_(std::move(logPath)) {
    // The UI flag starts equal to shown, so a hidden broker's log writer drops every line.
    log_.SetEnabled(shown_);
}

BrokerService::~BrokerService() {
    Stop();
}

int32_t BrokerService::Start() {
    // Each connection holds two named mutexes, each a descriptor (ztmutex.h):
    // 500 connections pass the common soft limit of 1024.
    RaiseDescriptorLimit();
    engine_ = std::make_unique<ZTCLIENT>(name_.c_str(), settings_);
    if (shown_) {
        // Before Open: the engine's threads read both from their start on.
        engine_->LogChannel().SetHandler(
            [this](int level, std::string_view text) { log_.Write(level, text); });
        engine_->SetStatusHooks(lamps_.Hooks());
    }
    const int32_t opened =
        engine_->Open(ZTCLIENT::kSocketBufferBytes, ZTCLIENT::kSocketBufferBytes);
    // An open that succeeds without an instance list still fails, reported as kNoInstanceList. No
    // manager exists then, so Stop only shuts the engine down.
    if (opened < 0 || !engine_->HasInstanceList()) {
        startError_ = engine_->OpenError();
        return opened < 0 ? opened : ZTCLIENT::kNoInstanceList;
    }
    manager_ = std::make_unique<ZTINSTANCE_MANAGER>(*engine_, [this] { RequestExit(); });
    return ZTCLIENT::kStarted;
}

void BrokerService::Stop(uint32_t settleLimitMs) {
    if (manager_) manager_->Stop();
    if (engine_) engine_->Shutdown(settleLimitMs);
}

void BrokerService::RequestExit() {
    {
        std::lock_guard<std::mutex> guard(exitMutex_);
        exitRequested_ = true;
        if (exitHandler_) exitHandler_();
    }
    // The waiter is woken after the lock is released. Because the flag was set under the lock, a
    // waiter cannot miss the request.
    exitCv_.notify_all();
}

bool BrokerService::ExitRequested() {
    std::lock_guard<std::mutex> guard(exitMutex_);
    return exitRequested_;
}

void BrokerService::SetExitHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(exitMutex_);
    exitHandler_ = std::move(handler);
    // A handler set after the request has already come runs at once, so a late SetExitHandler does
    // not miss it.
    if (exitRequested_ && exitHandler_) exitHandler_();
}

void BrokerService::WaitForExitRequest() {
    std::unique_lock<std::mutex> lock(exitMutex_);
    exitCv_.wait(lock, [this] { return exitRequested_; });
}

int RunBrokerWithoutWindow(const std::string& name, ExitSignals& exitSignals) {
    std::string complaints;
    const BrokerSettings settings = BrokerSettingsFromEnvironment(&complaints);
    if (!complaints.empty()) std::fputs(complaints.c_str(), stderr);
    BrokerService service(name, false, settings);
    const int32_t started = service.Start();
    if (started < 0) {
        std::fprintf(stderr, "ZTBROKER.DLL: the broker \"%s\" cannot start (%d): %s\n",
                     name.c_str(), static_cast<int>(started), service.StartError().c_str());
        return -1;
    }
    // Signals are watched only once the broker has started. The watch is stopped before the
    // service, and the manager before the engine.
    exitSignals.Watch([&service] { service.RequestExit(); });
    service.WaitForExitRequest();
    exitSignals.Stop();
    service.Stop();
    return 0;
}

}  // namespace velmora
