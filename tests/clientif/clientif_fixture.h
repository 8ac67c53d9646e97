// Shared set-up of the client-interface tests: a private runtime directory
// (where the brokers' lock files go), a broker name of this process that no
// other test uses, and the removal of every shared object of that name
// (named mutexes included: they outlive their users).
#pragma once

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "clientif/brokerlock.h"
#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "support/named_mutexes.h"
#include "support/tempfolder.h"

namespace velmora::test {

class ClientIfFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        runtimeDir_ = MakeTempDir("velmora-clientif-");
        ASSERT_FALSE(runtimeDir_.empty());
        setenv("ZTVL_ROOT", runtimeDir_.c_str(), 1);
        static int serial = 0;
        name_ = "cif" + std::to_string(getpid()) + "_" + std::to_string(++serial);
        ZtifResetForTesting();
    }

    void TearDown() override {
        ZtifResetForTesting();
        BrokerLock::RemoveSharedObjects(name_);
        RemoveNamedMutexes(name_);
        RemoveTree(runtimeDir_);
        unsetenv("ZTVL_ROOT");
    }

    const char* Name() const { return name_.c_str(); }
    std::string LockPath() const { return BrokerLock::LockPath(name_); }

    std::string runtimeDir_;
    std::string name_;
};

}  // namespace velmora::test
