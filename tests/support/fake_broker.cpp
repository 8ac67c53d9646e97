/*
 * Stands in for the broker process of a name: Start takes that name's broker lock, then a thread
 * polls the instance slots every 1 ms. Each pass answers connect requests as Behaviour says,
 * creating a connection's two shared-memory queues and their locks, echoes records from the send
 * queue into the receive queue, and closes slots that ask to disconnect. mutex_ guards behaviour_
 * and connections_ between that thread and the test's calls. When slot 0 shows nsBrokerExit, the
 * loop waits exitDelayMs, drops every connection, sets exited_ and releases the lock, the way a
 * broker leaving would.
 */
#include "support/fake_broker.h"

#include <cstring>
#include <optional>

#include "clientif/brokernames.h"
#include "platform/tick.h"

namespace velmora::test {

// The queues point into the shared memory and locks declared above them; members are destroyed in
// reverse order, so those outlive the queues.
struct FakeBroker::Connection {
    std::unique_ptr<ZTSHARED_MEMORY> receiveMemory;
    std::unique_ptr<ZTSHARED_MEMORY> sendMemory;
    ZTMUTEX receiveLock;
    ZTMUTEX sendLock;
    ReceiveQueue receive;
    SendQueue send;
    // The message being echoed: its total and what it still lacks.
    int32_t total = 0;
    // Zero means the next record taken begins a new message.
    int32_t remaining = 0;
    // A record already taken from the send queue is kept here while the receive queue is full, so
    // it is neither lost nor reordered.
    std::optional<ZTRECV_RECORD> held;  // taken, waiting for room
};

FakeBroker::FakeBroker(std::string name, Behaviour behaviour)
    : name_(std::move(name)), behaviour_(behaviour) {
    threadProc = &FakeBroker::Proc;
}

FakeBroker::~FakeBroker() {
    Stop();
}

bool FakeBroker::Start(std::string* why) {
    // Fails as a second broker of the same name would, with the lock's error text.
    if (lock_.Acquire(name_.c_str()) != BrokerLock::kAcquired) {
        *why = lock_.LastError();
        return false;
    }
    return Run(true);
}

void FakeBroker::Stop() {
    (void)StopAndWait(1);
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& connection : connections_) connection.reset();
    lock_.Release();
}

void FakeBroker::SetBehaviour(const Behaviour& behaviour) {
    std::lock_guard<std::mutex> guard(mutex_);
    behaviour_ = behaviour;
}

ReceiveQueue* FakeBroker::BrokerReceiveQueue(int32_t index) {
    std::lock_guard<std::mutex> guard(mutex_);
    return connections_[index] ? &connections_[index]->receive : nullptr;
}

SendQueue* FakeBroker::BrokerSendQueue(int32_t index) {
    std::lock_guard<std::mutex> guard(mutex_);
    return connections_[index] ? &connections_[index]->send : nullptr;
}

uint32_t FakeBroker::Proc(void* self) {
    static_cast<FakeBroker*>(self)->Loop();
    return 0;
}

void FakeBroker::Loop() {
    BeginLoop();
    while (!StopRequested()) {
        if (SlotState(Slot(0)) == nsBrokerExit) {
            std::unique_lock<std::mutex> guard(mutex_);
            // The delay is read under the lock, but the sleep runs unlocked so that SetBehaviour
            // and the queue getters are not blocked meanwhile.
            const uint32_t delay = behaviour_.exitDelayMs;
            guard.unlock();
            SleepMs(delay);
            guard.lock();
            for (auto& connection : connections_) connection.reset();
            // Before the list goes: its removal wakes the application.
            exited_.store(true);
            lock_.Release();
            break;
        }
        Pass();
        SleepMs(1);
    }
    EndLoop();
}

void FakeBroker::Pass() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Slots in any other state are left alone, as is a connected slot without a connection of its
    // own.
    for (int32_t i = 0; i < kInstanceSlots; ++i) {
        const int32_t state = SlotState(Slot(i));
        if (state == nsNewConnection) {
            SetUp(i);
        } else if (state == nsDisConnected) {
            Close(i);
        } else if (state == nsConnected && behaviour_.echo && connections_[i]) {
            Echo(i, *connections_[i]);
        }
    }
}

void FakeBroker::SetUp(int32_t index) {
    ZTINSTANCE_SLOT& slot = Slot(index);
    // An ignored request stays nsNewConnection, so it is seen again on every pass and never
    // answered.
    if (behaviour_.answer == Answer::kIgnore) return;
    if (behaviour_.answer == Answer::kRefuse) {
        slot.errorCode = behaviour_.refuseError;
        SetSlotState(slot, nsError);
        return;
    }
    auto c = std::make_unique<Connection>();
    c->receiveMemory = std::make_unique<ZTSHARED_MEMORY>(ReceiveQueueName(name_, index).c_str(),
                                                         kReceiveQueueSize, true);
    c->sendMemory = std::make_unique<ZTSHARED_MEMORY>(SendQueueName(name_, index).c_str(),
                                                      kSendQueueSize, true);
    // Any failure is reported as nleSetUpFailed; the partly built connection is freed when c goes
    // out of scope.
    if (c->receiveMemory->View() == nullptr || c->sendMemory->View() == nullptr ||
        !c->receiveLock.Create(ReceiveQueueLockName(name_, index).c_str()) ||
        !c->sendLock.Create(SendQueueLockName(name_, index).c_str())) {
        slot.errorCode = nleSetUpFailed;
        SetSlotState(slot, nsError);
        return;
    }
    c->receive = ReceiveQueue(c->receiveMemory->View(), kReceiveQueueSize, &c->receiveLock);
    c->send = SendQueue(c->sendMemory->View(), kSendQueueSize, &c->sendLock);
    // The queues are initialised only once they are bound to their memory and locks.
    c->receive.Initialise();
    c->send.Initialise();
    connections_[index] = std::move(c);
    // Zeroing first leaves no tail of a longer earlier name.
    std::memset(slot.name, 0, sizeof(slot.name));
    std::memcpy(slot.name, name_.data(), name_.size());
    // The connection key handed to the application is the slot index.
    slot.connectionKey = index;
    slot.errorCode = nleOk;
    slot.cacheState = kCacheInUse;
    SetSlotState(slot, nsConnected);
}

void FakeBroker::Close(int32_t index) {
    // Dropping the connection releases its shared memory, its locks and any held record.
    connections_[index].reset();
    ResetSlot(Slot(index));
    Slot(index).connectionKey = -1;
}

// Moves records from the send queue to the receive queue, checking each
// against its message as the broker's taking routine does.
void FakeBroker::Echo(int32_t index, Connection& c) {
    for (;;) {
        if (!c.held) {
            ZTSEND_RECORD record;
            const int32_t taken = c.send.Take(record);
            if (taken == kQueueNone) return;
            const int32_t total = taken == kQueueDone ? record.totalLength.get() : -1;
            // A new message starts only once the previous one has no bytes left: a total of 10000
            // sent in records of 4000, 4000 and 2000 leaves 6000, then 2000, then 0.
            if (c.remaining == 0) c.total = c.remaining = total;
            if (taken == kQueueDamaged ||
                !RecordFitsMessage(total, record.dataLength.get(), c.total, c.remaining,
                                   sizeof(record.data))) {
                // The change applies only while the slot is still nsConnected; the next pass then
                // sees nsDisConnected and closes the slot.
                Slot(index).errorCode = nleInvalidPacket;
                (void)ChangeSlotState(Slot(index), nsConnected, nsDisConnected);
                return;
            }
            c.remaining -= record.dataLength.get();
            ZTRECV_RECORD echoed{};
            echoed.totalLength = total;
            echoed.dataLength = record.dataLength.get();
            // The echoed record keeps the sender's total, length and noAck, so the receiver sees
            // the same framing.
            echoed.noAck = record.noAck;
            std::memcpy(echoed.data, record.data, static_cast<size_t>(record.dataLength.get()));
            c.held = echoed;
        }
        // With the receive queue full, the record stays held and the pass ends; the next pass
        // retries it before taking any other.
        if (c.receive.Put(*c.held) != kQueueDone) return;
        c.held.reset();
    }
}

}  // namespace velmora::test
