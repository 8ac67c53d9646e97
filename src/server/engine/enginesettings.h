// The time constants and sizes of the server engine, in one record passed at
// construction. The defaults are the designed values and are what the server
// program uses; tests shorten the times so that a time-out is seen in
// milliseconds rather than minutes.
#pragma once

#include <cstdint>

namespace velmora {

// The memory-block service of connections of type 3: its waits, and the
// limits that keep a peer from taking the server's memory.
struct NsmSettings {
    // How long the service thread waits for a request before it looks at its
    // stop request again (a lost connection ends the wait at once).
    uint32_t requestWaitMs = 1000;
    // How long a write waits for the data message that follows its request.
    uint32_t dataWaitMs = 5000;
    // How long lock and unlock wait for a block's mutex (a read and a write
    // wait as long as their request says).
    uint32_t lockWaitMs = 60000;
    // Note: the wire allows blocks of up to 4 GiB; a server that zero-fills
    // whatever a peer asks for can be made to run out of memory, so a block
    // is at most maxBlockBytes and all blocks together at most maxTotalBytes.
    // A create beyond either answers -8, as an allocation that failed would.
    uint32_t maxBlockBytes = 64u << 20;
    uint64_t maxTotalBytes = 256u << 20;
    // Every block has a named mutex, a small system-wide object.
    uint32_t maxBlocks = 1024;
};

struct EngineSettings {
    // A connection without data received or without a frame acknowledged
    // for this long is probed with ccLifeCheck, at most once per this long.
    uint32_t lifeCheckIntervalMs = 60000;
    // How long the probe waits for its acknowledgement before the connection
    // is dropped.
    uint32_t lifeCheckWaitMs = 10000;
    // How often each connection's silence is looked at. A silent peer is
    // probed at most this long after its silence passed the interval, so
    // one that died is dropped within interval + this + the probe's wait.
    uint32_t lifeCheckEvaluateMs = 1000;
    // A record whose connect has not completed this long after it was taken
    // (its ccConnect cannot be delivered: one forged with another sequence
    // number, say) is dropped; a real one completes at once.
    uint32_t connectWaitMs = 10000;
    // Records one peer address may hold whose connection has not yet
    // brought a data message (a logon): a connect beyond them is refused,
    // so a flood of connects from one address cannot take the host table.
    uint32_t quietRecordsPerAddress = 8;
    // A connect refused because its address is not on the allow list is
    // reported (OnAddressRefused) at most once per address per this long.
    uint32_t refusalReportMs = 60000;
    // A host manager left without records for this long ends its thread;
    // the router makes a new one when connections come again.
    uint32_t managerRetireMs = 5000;
    // HostDisconnect waits this long for the acknowledgement of ccDisconnect;
    // a connection whose application thread ended waits as long (without
    // the thread) for its peer's own ccDisconnect before it is dropped.
    uint32_t disconnectWaitMs = 5000;
    // Releasing a record waits this long for its application thread to stop;
    // a thread still running then is left to end on its own (see
    // ZTSERVERCLIENT_THREAD).
    uint32_t clientStopLimitMs = 3000;
    // The echo reply is sent without acknowledgement; this is its send wait.
    uint32_t echoReplyWaitMs = 1000;
    // A host manager's wait between passes while a record it serves has
    // frames to send or data to hand on (the pass rate paces transmission),
    // and while none has: new data, a queued message or a state change wakes
    // it at once, so the longer wait only spares an idle connection a
    // thousand passes a second.
    uint32_t managerBusySleepMs = 1;
    uint32_t managerIdleSleepMs = 100;
    // Completing a connect in mode emClientThread when the application gave
    // the record no thread.
    uint32_t connectWithoutThreadSleepMs = 100;
    // Length of the rate windows (rxRate, txRate).
    uint32_t rateWindowMs = 1000;
    // The receive, router and acknowledgement threads block for input at most
    // this long before they look at their stop request. Input ends the wait at
    // once, and so does Shutdown: the value only bounds a stop whose wake-up
    // failed, and a long wait keeps an idle engine from waking at all.
    uint32_t threadWaitMs = 1000;
    // Send wait of the router's one-packet refusal.
    uint32_t refusalWaitMs = 10;
    // Entries of the receive queue.
    int32_t receiveQueueCapacity = 10000;
    // Backlog of the data channel beyond which a peer that was refused a
    // frame is asked to pause, and below which it is asked to resume.
    uint32_t flowThreshold = 250;
    // False: host managers are created but their threads are never started,
    // so a test drives ZTHOSTS::Pass itself. The program always starts them.
    bool startManagerThreads = true;
    // The memory-block service.
    NsmSettings nsm;
};

}  // namespace velmora
