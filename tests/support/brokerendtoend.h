// Shared set-up of the broker's end-to-end tests: a private runtime
// directory, a broker name no other test uses, real ZTBROKER.DLL processes
// started by the client-interface library (found next to the test program),
// real server engines that echo, and helpers for processes: spawning the
// test application or the broker by hand, waiting for their exit, finding
// the broker of our name among the running processes.
//
// Every broker a test caused is asked to stop at the end and, should it not,
// ended by its process id.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "support/childprogram.h"
#include "support/echo_server.h"
#include "support/tempfolder.h"
#include "support/waituntil.h"

namespace velmora::test {

// Starts a program of the build's bin folder with stdout and stderr into
// outputPath. -1 when it cannot be started.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& outputPath);
// The exit code (as the int8 a program returned) once the process ended, or
// -1000 when it had not ended within boundMs.
int WaitForExit(pid_t pid, uint32_t boundMs);
// Processes running ZTBROKER.DLL for this broker name.
std::vector<pid_t> BrokerProcesses(const std::string& name);
// The objects in /dev/shm that belong to broker name `name` (its list and
// the list's lock, each slot's two queues and their locks), as "/object".
std::set<std::string> SharedObjectsOf(const std::string& name);

class BrokerEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    const char* Name() const { return name_.c_str(); }
    std::string RuntimeFile(const std::string& file) const { return runtimeDir_ + "/" + file; }
    // The library as a fresh process has it (after a ZtifStopBroker, which
    // refuses every later connect), with a bound on ZtifStopBroker's wait.
    static void ResetLibrary();
    // Shortened broker constants for the brokers started from now on.
    static void BrokerSettingsForTest(const std::string& settings);

    ZTIF_CONNECTION* Connect(const EchoServer& server, uint32_t timeoutMs = 10000) {
        return ZtifConnect(Name(), "127.0.0.1", server.Port(), 4, 0, timeoutMs);
    }
    // Message `index` of pattern stream `stream`: at most maxSize bytes, at
    // least one.
    static std::vector<uint8_t> PatternMessage(uint64_t stream, uint32_t index, uint32_t maxSize);
    // Puts a record into the connection's send queue that claims more data
    // than its message has: the broker ends the connection (error -10) with
    // a critical line.
    static void PutImpossibleRecord(ZTIF_CONNECTION* c);
    // Sends the message and compares its echo byte by byte.
    static ::testing::AssertionResult EchoOnce(ZTIF_CONNECTION* c, const std::vector<uint8_t>& m);

    std::string runtimeDir_;
    std::string name_;
    std::vector<pid_t> children_;  // processes a test spawned itself
};

}  // namespace velmora::test
