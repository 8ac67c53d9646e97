/*
 * Implements the loopback test endpoint described in its header. Open binds the two sockets and
 * wires a PacketReceiver into the flat queue and an AckReceiver into two acknowledgement lists.
 * SetRemote makes the sinks, and Start needs them before it runs four worker threads. The router
 * thread moves queued packets into per-channel in-lists and raises the wake signal when something
 * completes. The connection thread rebuilds and delivers messages, runs the sender pass and
 * applies acknowledgements, then sleeps on that signal. Send feeds the FrameSender from the
 * caller's thread, and Receive reads the inbox the connection thread fills when no callback is
 * set.
 */
#include "support/transportpeer.h"

#include <chrono>
#include <utility>

#include "platform/tick.h"
#include "platform/ztthread.h"

namespace velmora {

// Wakes the connection thread before its pass wait is over.
class TransportPeer::Signal {
  public:
    // The flag is set under the lock before notifying, so a Raise that comes while the connection
    // thread is busy is not lost: its next Wait returns at once.
    void Raise() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            raised_ = true;
        }
        cv_.notify_one();
    }
    void Wait(uint32_t ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return raised_; });
        // Clearing after the wait folds several raises into one early wake-up; a timed-out wait
        // also clears nothing that was raised.
        raised_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

// Counts the sender's events for Stats; the counters are atomic because Stats reads them from
// another thread.
class TransportPeer::Events : public SenderEvents {
  public:
    void FrameSent(const ZTPacketFrame&) override { framesSent.fetch_add(1); }
    void FrameTimedOut() override { timeouts.fetch_add(1); }
    void AckBusy() override { busy.fetch_add(1); }
    std::atomic<uint64_t> framesSent{0}, timeouts{0}, busy{0};
};

class TransportPeer::Worker : public ZTTHREAD {
  public:
    explicit Worker(std::function<void(Worker&)> body) : body_(std::move(body)) {
        threadProc = &Worker::Proc;
    }
    // Runs the body given at construction on the thread, and the destructor stops the thread and
    // waits for it.
    ~Worker() override { StopAndWait(1); }

  private:
    static uint32_t Proc(void* self) {
        // Casts the argument back to its Worker and runs that Worker's body.
        auto* w = static_cast<Worker*>(self);
        w->body_(*w);
        return 0;
    }
    std::function<void(Worker&)> body_;
};

// events_ is declared before sender_, so it exists when its pointer is handed to the sender.
TransportPeer::TransportPeer(const PeerConfig& config)
    : config_(config),
      queue_(config.queueCapacity),
      events_(std::make_unique<Events>()),
      sender_(config.params, events_.get()),
      wake_(std::make_unique<Signal>()) {}

TransportPeer::~TransportPeer() {
    // Stopping first joins every thread before the receivers, lists and sender their bodies use
    // are destroyed.
    Stop();
}

bool TransportPeer::Open() {
    dataSocket_ = SocketHandle(OpenUdpSocket(LoopbackAddressRaw(), 0));
    ackSocket_ = SocketHandle(OpenUdpSocket(LoopbackAddressRaw(), 0));
    if (!dataSocket_.Valid() || !ackSocket_.Valid()) return false;
    (void)SetReceiveBuffer(dataSocket_.Get(), config_.socketBuffer, kPacketSize);
    (void)SetSendBuffer(ackSocket_.Get(), config_.socketBuffer, kPacketReturnSize);

    receiver_ = std::make_unique<PacketReceiver>(dataSocket_.Get(), queue_);
    ackReceiver_ = std::make_unique<AckReceiver>(
        ackSocket_.Get(),
        [this](const PACKETRETURN& r) -> ZTACKS_LIST* {
            // Acknowledgements of another connection key are dropped. Data-channel answers go to
            // list 0 and any other channel to list 1, the order ConnectionTurn applies them in.
            if (r.connectionKey.get() != config_.connectionKey) return nullptr;
            return &ackLists_[r.channel == kDataChannel ? 0 : 1];
        },
        // An acknowledgement is work for the connection thread: the next pass
        // need not wait for the pass time-out.
        [this] { wake_->Raise(); });
    // Packets advertise this peer's own acknowledgement port until AdvertiseAckPort replaces it.
    PacketOrigin origin;
    origin.connectionKey = config_.connectionKey;
    origin.ackPortRaw = AckPortRaw();
    origin.senderAddressRaw = LoopbackAddressRaw();
    sender_.SetOrigin(origin);
    sender_.Reset();
    sender_.StartEstimate(config_.initialRttMs, 100);
    // Reopening starts both channels from empty in-lists.
    for (auto& inList : inLists_) inList.Reset();
    return true;
}

uint16_t TransportPeer::DataPortRaw() const {
    return BoundPortRaw(dataSocket_.Get());
}
uint16_t TransportPeer::AckPortRaw() const {
    return BoundPortRaw(ackSocket_.Get());
}

// Must follow Open, since both sinks send through the bound sockets.
void TransportPeer::SetRemote(uint32_t addressRaw, uint16_t dataPortRaw, uint16_t ackPortRaw) {
    remoteAddressRaw_ = addressRaw;
    dataSink_ =
        std::make_unique<UdpSink>(dataSocket_.Get(), addressRaw, dataPortRaw, kPacketSendWaitMs);
    ackSink_ = std::make_unique<UdpSink>(ackSocket_.Get(), addressRaw, ackPortRaw, kAckSendWaitMs);
}

void TransportPeer::AdvertiseAckPort(uint16_t ackPortRaw) {
    PacketOrigin origin;
    origin.connectionKey = config_.connectionKey;
    origin.ackPortRaw = ackPortRaw;
    origin.senderAddressRaw = LoopbackAddressRaw();
    sender_.SetOrigin(origin);
}

void TransportPeer::SetOnMessage(OnMessage callback) {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    onMessage_ = std::move(callback);
}

bool TransportPeer::Start() {
    // Start refuses without a remote (no data sink) or when the threads already run.
    if (!dataSink_ || !workers_.empty()) return false;
    workers_.push_back(
        std::make_unique<Worker>([this](Worker& w) { receiver_->RunUntilStopped(w); }));
    workers_.push_back(std::make_unique<Worker>([this](Worker& w) {
        w.BeginLoop();
        while (!w.StopRequested()) RouterTurn();
        w.EndLoop();
    }));
    workers_.push_back(
        std::make_unique<Worker>([this](Worker& w) { ackReceiver_->RunUntilStopped(w); }));
    workers_.push_back(std::make_unique<Worker>([this](Worker& w) {
        w.BeginLoop();
        while (!w.StopRequested()) ConnectionTurn();
        w.EndLoop();
    }));
    bool ok = true;
    // Every worker's Run is called even after one fails, because Run comes before the && in each
    // step.
    for (auto& w : workers_) ok = w->Run(true) && ok;
    return ok;
}

void TransportPeer::Stop() {
    // Every stop is requested before waking, so the connection thread ends its pass wait at once.
    // Clearing the vector destroys each Worker.
    for (auto& w : workers_) w->RequestStop();
    wake_->Raise();
    workers_.clear();  // each waits for its thread
}

void TransportPeer::SendAck(PACKETRETURN answer, uint8_t channel) {
    // Each answer tells the remote how many frames that channel's in-list still holds.
    answer.pendingFrames = static_cast<uint16_t>(inLists_[channel].FrameCount());
    answer.senderAddress.setRaw(LoopbackAddressRaw());
    (void)ackSink_->Send(&answer, sizeof(answer));
    acksSent_.fetch_add(1, std::memory_order_relaxed);
}

void TransportPeer::RouterTurn() {
    // The one-millisecond wait lets the loop recheck StopRequested when no packets come.
    if (!queue_.WaitForEntry(1)) return;
    PACKETRECEIVED entry;
    bool delivered = false;
    while (queue_.Pop(entry) > 0) {
        const ZTPACKET& p = entry.packet;
        // Packets of another connection, or of a channel above control, are skipped, because the
        // channel indexes the per-channel arrays.
        if (p.connectionKey.get() != config_.connectionKey || p.channel > kControlChannel) continue;
        const size_t before = completeLists_[p.channel].Count();
        if (auto answer = inLists_[p.channel].AddPacket(p, completeLists_[p.channel]))
            SendAck(*answer, p.channel);
        // Only a growing complete list wakes the connection thread; for example, a packet that
        // leaves the count at 3 wakes nothing.
        delivered = delivered || completeLists_[p.channel].Count() != before;
    }
    if (delivered) wake_->Raise();
}

void TransportPeer::DeliverReady(uint8_t channel) {
    // In-order packets move from the in-list to the complete list first, each acknowledged, and
    // then the complete list is drained.
    while (auto answer = inLists_[channel].DeliverNext(completeLists_[channel]))
        SendAck(*answer, channel);
    while (auto packet = completeLists_[channel].Get()) {
        std::vector<uint8_t>& message = messages_[channel];
        const auto r = assemblers_[channel].Add(*packet, message, config_.maxMessage);
        const uint8_t* data = message.data();
        size_t size = message.size();
        // A single-packet message is delivered from the packet's own bytes. A negative result is
        // counted and the packet dropped, and any other result still waits for parts.
        if (r == MessageAssembler::kSinglePacket) {
            data = packet->data;
            size = packet->dataLength.get();
        } else if (r < 0) {
            assemblyErrors_.fetch_add(1);
            continue;
        } else if (r != MessageAssembler::kComplete) {
            continue;
        }
        messagesDelivered_.fetch_add(1);
        // The callback runs with inboxMutex_ held, so SetOnMessage waits for a running callback.
        // Inbox entries copy the bytes because the message buffer is reused.
        std::unique_lock<std::mutex> lock(inboxMutex_);
        if (onMessage_) {
            onMessage_(channel, data, size);
        } else {
            inbox_.emplace_back(channel, std::vector<uint8_t>(data, data + size));
            inboxCv_.notify_one();
        }
    }
}

void TransportPeer::ConnectionTurn() {
    DeliverReady(kControlChannel);
    DeliverReady(kDataChannel);
    // The pass and both acknowledgement applications share one tick.
    const uint32_t now = Tick();
    sender_.SenderPass(now, *dataSink_);
    sender_.ApplyAcknowledgements(kControlChannel, ackLists_[1], now);
    sender_.ApplyAcknowledgements(kDataChannel, ackLists_[0], now);
    passes_.fetch_add(1, std::memory_order_relaxed);
    // Ends early on a Raise from the router, the ack receiver, Send or Stop.
    wake_->Wait(config_.passWaitMs);
}

int32_t TransportPeer::Send(uint8_t channel, const void* data, uint32_t length, uint32_t waitMs) {
    for (;;) {
        // With maxInFlight 64, a message is still queued at 64 pending frames; at 65 the loop
        // sleeps 1 ms and tries again.
        if (sender_.InFlight() <= config_.maxInFlight) {
            // With waitMs 0 the message is only queued; otherwise the sender's Send also waits for
            // its acknowledgement.
            const int32_t r = waitMs == 0 ? sender_.Queue(channel, 0, data, length, Tick())
                                          : sender_.Send(channel, 0, data, length, waitMs,
                                                         SystemClock::Instance(), nullptr);
            wake_->Raise();
            // A refused message (0) is tried again; an empty message also
            // answers 0, but is queued by then.
            if (r != FrameSender::kRefused || length == 0) return r;
        }
        SleepMs(1);
    }
}

// Only messages delivered while no callback was set reach the inbox.
bool TransportPeer::Receive(std::vector<uint8_t>& message, uint8_t& channel, uint32_t waitMs) {
    std::unique_lock<std::mutex> lock(inboxMutex_);
    if (!inboxCv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                           [this] { return !inbox_.empty(); }))
        return false;
    channel = inbox_.front().first;
    message = std::move(inbox_.front().second);
    inbox_.pop_front();
    return true;
}

PeerStats TransportPeer::Stats() const {
    // Each counter is loaded on its own, so the numbers may come from slightly different moments.
    PeerStats s;
    s.messagesDelivered = messagesDelivered_.load();
    s.assemblyErrors = assemblyErrors_.load();
    s.passes = passes_.load();
    s.acksSent = acksSent_.load();
    s.framesSent = events_->framesSent.load();
    s.timeouts = events_->timeouts.load();
    s.busy = events_->busy.load();
    return s;
}

}  // namespace velmora
