// The view's link through the client-interface library and the broker.
#include <string>

#include "clientif/ztclientif.h"
#include "viewer/brokerlink.h"

namespace velmora {
namespace {

// BrokerLink implements ViewLink over one ZTIF_CONNECTION handle; connection_ being null is the
// only "not connected" state, and each I/O method passes the handle to the library unchanged.
class BrokerLink final : public ViewLink {
  public:
    ~BrokerLink() override { Disconnect(); }

    int32_t Connect(const ViewLinkTarget& target, std::string* why) override {
        // Dropping any earlier connection first keeps a second Connect from losing the old handle.
        Disconnect();
        connection_ =
            ZtifConnect(target.brokerName.c_str(), target.serverAddress.c_str(), target.serverPort,
                        target.connectionType, target.showBroker, target.connectTimeoutMs);
        if (connection_ != nullptr) return nleOk;
        const int32_t code = ZtifLastError();
        if (why != nullptr) {
            *why = ZtifLastErrorText();
            // When the library has no text for the failure, the code's name is used instead.
            if (why->empty()) *why = ErrorCodeName(code);
        }
        // A failed connect whose last-error code still reads nleOk returns nleUnknownError, so a
        // caller never sees success without a connection.
        return code != nleOk ? code : nleUnknownError;
    }

    bool Connected() const override { return connection_ != nullptr; }

    int32_t Send(const void* data, int32_t length, uint8_t noAck, uint32_t timeoutMs) override {
        return ZtifSend(connection_, data, length, noAck, timeoutMs);
    }

    int32_t Peek() override { return ZtifPeek(connection_); }

    int32_t Receive(void* buffer, int32_t size, uint32_t timeoutMs) override {
        return ZtifReceive(connection_, buffer, size, timeoutMs);
    }

    int32_t Waiting() override { return ZtifWaiting(connection_); }

    bool WaitForServer(int32_t seenWaiting, uint32_t ms) override {
        (void)ZtifWait(connection_, seenWaiting, ms);
        // The result of ZtifWait is discarded, so this reports true whatever the wait returned.
        return true;
    }

    int32_t Outstanding() override { return ZtifOutstanding(connection_); }

    void Disconnect() override {
        if (connection_ == nullptr) return;
        (void)ZtifDisconnect(connection_);  // 0 only says the broker was gone already
        // Cleared so Connected() turns false and later calls, including the destructor's, return
        // at once.
        connection_ = nullptr;
    }

  private:
    ZTIF_CONNECTION* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<ViewLink> MakeBrokerLink() {
    return std::make_unique<BrokerLink>();
}

}  // namespace velmora
