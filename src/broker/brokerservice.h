// One broker: the engine and the instance manager for a broker name, and,
// for a broker that is shown, the window's log writer and lamps fed by the
// engine. Both programs run it: ZTBROKER.DLL without a window, the window
// program under its window. An exit request (an application's nsBrokerExit
// through the instance manager, or a signal) goes to the exit handler, or
// wakes WaitForExitRequest; the program then calls Stop, which stops the
// manager, then the engine, whose shut-down closes every connection and
// removes the instance list.
//
// Lock: exitMutex_ guards exitRequested_ and exitHandler_, and is a leaf
// except that the handler runs under it (so SetExitHandler(nullptr) returns
// only once no call can still be running).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "broker/brokerlamps.h"
#include "broker/brokerlogwriter.h"
#include "broker/brokersettings.h"
#include "broker/ztclient.h"
#include "broker/ztinstance_manager.h"

namespace velmora {

class ExitSignals;

class BrokerService {
  public:
    // shown: the engine's status lines go to the log writer and its status
    // hooks to the lamps, and the UI flag starts set. logPath: the critical
    // log file; empty = "ZTBRK.LOG" in the runtime directory.
    BrokerService(std::string name, bool shown, const BrokerSettings& settings,
                  std::string logPath = {});
    ~BrokerService();
    BrokerService(const BrokerService&) = delete;
    BrokerService& operator=(const BrokerService&) = delete;

    // Opens the engine and starts the instance manager: ZTCLIENT::kStarted,
    // or the engine's code (StartError() says why).
    [[nodiscard]] int32_t Start();
    const std::string& StartError() const { return startError_; }
    // Stops the manager, then the engine (its settle at most settleLimitMs,
    // see ZTCLIENT::Shutdown). Safe to call more than once.
    void Stop(uint32_t settleLimitMs = UINT32_MAX);

    // On any thread.
    void RequestExit();
    bool ExitRequested();
    // handler runs on the requesting thread and must only post; at once if
    // the request came already. Null: no calls.
    void SetExitHandler(std::function<void()> handler);
    void WaitForExitRequest();

    const std::string& Name() const { return name_; }
    bool Shown() const { return shown_; }
    // The UI flag: while it is clear nothing is logged.
    void SetUiFlag(bool set) { log_.SetEnabled(set); }
    bool UiFlag() const { return log_.Enabled(); }

    ZTCLIENT& Engine() { return *engine_; }
    ZTINSTANCE_MANAGER* Manager() { return manager_.get(); }
    BrokerLogWriter& Log() { return log_; }
    BrokerLamps& Lamps() { return lamps_; }

  private:
    const std::string name_;
    const bool shown_;
    const BrokerSettings settings_;
    BrokerLogWriter log_;
    BrokerLamps lamps_;
    std::unique_ptr<ZTCLIENT> engine_;
    std::unique_ptr<ZTINSTANCE_MANAGER> manager_;
    std::string startError_;

    std::mutex exitMutex_;
    std::condition_variable exitCv_;
    bool exitRequested_ = false;
    std::function<void()> exitHandler_;
};

// The broker without a window, until an exit request or an exit signal:
// 0, or -1 (with a line on stderr) when it cannot start.
int RunBrokerWithoutWindow(const std::string& name, ExitSignals& exitSignals);

}  // namespace velmora
