// Random messages into the memory-block service: the input is cut into
// messages (a 2-byte little-endian length before each) that the service takes
// as requests and data messages, over a small store, so that names, lengths,
// offsets and the data messages around writes are all the fuzzer's.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "nsm_scriptedlink.h"
#include "server/engine/nsmrequesthandler.h"

namespace {

velmora::NsmSettings Limits() {
    velmora::NsmSettings s;
    s.maxBlockBytes = 4096;
    s.maxTotalBytes = 16384;
    s.maxBlocks = 8;
    s.lockWaitMs = 0;
    s.dataWaitMs = 0;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::nsmtest::ScriptedNsmLink link;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        const size_t take = length < size - at ? length : size - at;
        link.Queue(data + at, take);
        at += take;
    }
    link.gone = true;
    // Its own store per input; the store removes its mutex objects when it
    // goes.
    velmora::ZTSHARED_NETWORKMEMORY_MANAGER store(Limits());
    velmora::NsmRequestHandler handler(store, Limits());
    uint8_t message[sizeof(velmora::ZTNSM_REQUEST)];
    for (;;) {
        const int32_t n = link.Receive(message, sizeof(message), 0);
        if (n == velmora::NsmLink::kGone) break;
        if (n > 0 && !handler.Handle(message, static_cast<size_t>(n), link)) break;
        link.sent.clear();
    }
    return 0;
}
