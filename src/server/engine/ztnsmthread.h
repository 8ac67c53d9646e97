// The application thread of a connection of type 3: it serves the engine's
// memory-block store to that connection's peer, one request at a time, until
// the connection ends or the engine asks it to stop. The engine gives every
// type-3 connection one, whatever its mode.
//
// Lock: none of its own; its fields are set at construction.
#pragma once

#include "server/engine/enginesettings.h"
#include "server/engine/ztserverclient_thread.h"
#include "server/engine/ztshared_networkmemory_manager.h"

namespace velmora {

class ZTNSMTHREAD : public ZTSERVERCLIENT_THREAD {
  public:
    ZTNSMTHREAD(ZTSHARED_NETWORKMEMORY_MANAGER& blocks, const NsmSettings& settings);

    void Execute() override;

  private:
    ZTSHARED_NETWORKMEMORY_MANAGER& blocks_;
    const NsmSettings settings_;
};

}  // namespace velmora
