#include "server/app/serverprogram.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "hook/zthook.h"
#include "platform/ini_file.h"
#include "platform/tick.h"
#include "server/app/zthookevents.h"
#include "server/config/liveconfig.h"
#include "server/engine/localaddress.h"
#include "server/engine/ztserver.h"
#include "server/screen/logongate.h"
#include "server/screen/tclientsession.h"
#include "server/screen/tscreencapture.h"
#include "server/screen/userlist.h"
#include "server/screen/xscreensaverguard.h"
#include "server/screen/xtestinjector.h"

namespace velmora {
namespace {

constexpr int32_t kViewerConnection = 4;

std::string Now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // "yy-mm-dd hh:nn:ss", as the user list shows logon times.
    char text[32] = {};
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d", local.tm_year % 100,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string OpenFailure(int32_t rc, uint16_t port) {
    const std::string ports =
        "UDP ports " + std::to_string(port) + " and " + std::to_string(port + 1);
    switch (rc) {
        case ZTSERVER::kBindFailed:
            return "cannot bind " + ports +
                   ": another program uses one of them (or P + 1 is beyond 65535); "
                   "change [SOCKET] PORT in ZTVLSRV.INI";
        case ZTSERVER::kNoReceiveSocket:
        case ZTSERVER::kNoSendSocket:
            return "cannot create the UDP sockets for " + ports;
        case ZTSERVER::kNoAddress:
            return "no local address to bind " + ports;
        default:
            return "cannot open " + ports + " (code " + std::to_string(rc) + ")";
    }
}

// Entries named one by one in the start-up notes; the rest are counted.
constexpr size_t kMalformedNamed = 10;

// The allow list of [USER] ALLOW, and a note for each entry left out.
AllowList ReadAllowList(const std::string& text, const std::string& path,
                        std::vector<std::string>* notes) {
    std::vector<std::string> malformed;
    AllowList list = AllowList::Parse(text, &malformed);
    for (size_t i = 0; i < malformed.size() && i < kMalformedNamed; ++i) {
        std::string entry = malformed[i].substr(0, 40);
        if (entry.size() < malformed[i].size()) entry += "...";
        notes->push_back(
            "[USER] ALLOW in " + path + ": \"" + entry +
            "\" is not an IPv4 address or range (a.b.c.d or a.b.c.d/n) and is left out");
    }
    if (malformed.size() > kMalformedNamed) {
        notes->push_back("[USER] ALLOW in " + path + ": " +
                         std::to_string(malformed.size() - kMalformedNamed) +
                         " more entries are left out");
    }
    if (!list.AllowsEveryone() && list.RangeCount() == 0) {
        notes->push_back("[USER] ALLOW in " + path +
                         " names no usable address: every connect is refused");
    }
    return list;
}

std::string DottedAddress(uint32_t addressRaw) {
    char text[INET_ADDRSTRLEN] = {};
    return AddressToText(addressRaw, text, sizeof text);
}

}  // namespace

ServerProgram::ServerProgram(ServerOptions options, ServerReport report)
    : options_(std::move(options)), report_(std::move(report)) {}

ServerProgram::~ServerProgram() {
    Shutdown();
}

void ServerProgram::Trace(const std::string& text) {
    if (report_.trace) report_.trace(text);
}

int ServerProgram::Start(std::string* error) {
    int rc = ClaimInstance(error);
    if (rc == kStarted) rc = LoadConfiguration(error);
    if (rc == kStarted) rc = PrepareDesktop(error);
    if (rc != kStarted) return rc;
    CreateCapture();
    rc = OpenEngine(error);
    if (rc == kStarted) {
        InstallHooks();
        rc = StartCapture(error);
    }
    if (rc == kStarted) rc = StartEngine(error);
    if (rc != kStarted) {
        Shutdown();
        return rc;
    }
    started_ = true;
    Trace("listening on UDP ports " + std::to_string(port_) + " and " + std::to_string(port_ + 1));
    return kStarted;
}

int ServerProgram::ClaimInstance(std::string* error) {
    if (claimed_) return kStarted;
    const int lock = lock_.Acquire(error);
    if (lock == InstanceLock::kHeld) {
        *error = "VelmoraServer is already running for this user (" + lock_.Path() + ")";
        return kAlreadyRunning;
    }
    if (lock != InstanceLock::kAcquired) return kNoRuntimeDir;
    claimed_ = true;
    return kStarted;
}

int ServerProgram::LoadConfiguration(std::string* error) {
    // A missing file gives the defaults. What the file says that the program
    // cannot take as written is named once, on the error stream and in the
    // trace list.
    ini_ = std::make_unique<IniFile>(options_.configFile.empty() ? ConfigFilePath()
                                                                 : options_.configFile);
    VelmoraConfig loaded;
    std::vector<std::string> notes;
    const int read = LoadConfig(*ini_, &loaded, &notes, error);
    allowed_ = ReadAllowList(loaded.allow, ini_->Path(), &notes);
    for (const std::string& note : notes) {
        if (report_.warning) report_.warning(note);
        Trace(note);
    }
    portText_ = ini_->ReadString("SOCKET", "PORT", std::to_string(loaded.port));
    if (read != kConfigLoaded) return kBadPort;
    // The settings live in the current directory; one that cannot be written
    // (a read-only folder, another user's) is said once, and the server runs
    // on with what it read.
    std::string why;
    if (!ini_->CanSave(&why)) {
        const std::string note = "the settings cannot be saved: " + ini_->Path() +
                                 " cannot be written (" + why +
                                 "); the server runs with the settings it read";
        if (report_.warning) report_.warning(note);
        Trace(note);
    }
    port_ = loaded.port;
    options_.ApplyIni(*ini_);
    config_ = std::make_unique<LiveConfig>(loaded);
    users_ = std::make_unique<UserList>();
    gate_ = std::make_unique<LogonGate>(report_.trace);
    return kStarted;
}

int ServerProgram::PrepareDesktop(std::string* error) {
    // Viewer input and the screen saver belong to the X desktop being shared;
    // a synthetic screen has neither, and its viewers' input is dropped.
    x11_ = options_.source.empty() || options_.source == "x11";
    if (!x11_) return kStarted;
    if (!options_.display.empty()) {
        // The window-event library watches $DISPLAY: make it the display
        // being shared, or drag notices would describe another desktop's
        // windows. No thread of the program runs yet.
        setenv("DISPLAY", options_.display.c_str(), 1);
    }
    if (!display_.Open(options_.display, error)) return kNoDisplay;
    injector_ = std::make_unique<XTestInjector>(
        options_.display, ini_->ReadString("SECURE ATTENTION", "COMMAND", ""));
    saver_ = std::make_unique<XScreenSaverGuard>(options_.display);
    windowEvents_ = std::make_unique<ZthookEvents>();
    return kStarted;
}

void ServerProgram::CreateCapture() {
    CaptureEnvironment env;
    env.injector = injector_.get();
    env.windowEvents = windowEvents_.get();
    env.screenSaver = saver_.get();
    env.onStatus = report_.status;
    env.onError = report_.error;
    env.onTrace = report_.trace;
    ZTVL::Options source;
    source.arguments = options_.SourceArguments();
    capture_ = std::make_unique<TScreentCapture>(source, *config_, *users_, env);

    services_.users = users_.get();
    services_.capture = capture_.get();
    services_.injector = injector_.get();
    services_.config = config_.get();
    services_.onConnect = [this](ViewerSession& s) {
        if (report_.userConnected) report_.userConnected(s.Name(), Now());
    };
    services_.onDisconnect = [this](ViewerSession& s) {
        if (report_.userDisconnected) report_.userDisconnected(s.Name());
    };
    services_.onTrace = report_.trace;
    services_.gate = gate_.get();
}

int ServerProgram::OpenEngine(std::string* error) {
    engine_ = std::make_unique<ZTSERVER>(kManagers, kHostsPerManager);
    const int32_t opened = engine_->Open(nullptr, port_, kSocketBuffer, kSocketBuffer);
    if (opened != ZTSERVER::kOpened) {
        *error = OpenFailure(opened, port_);
        return kPortUnavailable;
    }
    if (!allowed_.AllowsEveryone())
        Trace("connects are taken only from the addresses in [USER] ALLOW");
    if (!config_->PasswordHash().empty()) Trace("viewers log on with the password");
    engine_->SetAllowList(std::move(allowed_));
    engine_->callbacks.OnAddressRefused = [this](uint32_t address, uint32_t refusals) {
        Trace("connects from " + DottedAddress(address) +
              " refused: the address is not in [USER] ALLOW (" + std::to_string(refusals) +
              (refusals == 1 ? " connect" : " connects") + " since the last line)");
    };
    // An address whose logons are blocked is refused at its connect, so a
    // flood of wrong passwords costs no record, thread or handshake.
    engine_->callbacks.RefusesConnect = [this](uint32_t address) {
        return !config_->PasswordHash().empty() && gate_->Blocked(DottedAddress(address));
    };
    engine_->mode = emClientThread;
    engine_->callbacks.OnCreateClientThread = [this](ZTHOSTLIST&, int32_t connectionType) {
        return CreateSession(connectionType);
    };
    return kStarted;
}

void ServerProgram::InstallHooks() {
    // The hooks and the capture thread come before the engine starts taking
    // viewers: a session's logon waits while the capture thread starts the
    // screen source, which it can only do for a thread already started.
    if (!x11_) return;
    hooked_ = SetHooks(0, 0) == 1;
    if (!hooked_) Trace("window drags are not followed: the window-event watcher did not start");
}

int ServerProgram::StartCapture(std::string* error) {
    if (capture_->Start()) return kStarted;
    *error = "the capture thread could not be started";
    return kCaptureFailed;
}

int ServerProgram::StartEngine(std::string* error) {
    if (engine_->Start() == 1) return kStarted;
    *error = "the network engine could not be started";
    return kEngineFailed;
}

std::unique_ptr<ZTSERVERCLIENT_THREAD> ServerProgram::CreateSession(int32_t connectionType) {
    if (connectionType != kViewerConnection) return nullptr;
    auto session = std::make_unique<VelClient>(services_);
    users_->Add(session.get());
    return session;
}

int ServerProgram::Status() const {
    return capture_ != nullptr ? capture_->Initialised() : TScreentCapture::kSourceMissing;
}

void ServerProgram::ChangeColourDepth(int depth) {
    if (config_ == nullptr) return;
    // The send thread encodes with the live record's depth; the capture
    // thread sets it too, under its lock, when it switches.
    config_->Update([depth](VelmoraConfig& c) { c.colorBits = uint8_t(depth); });
    if (capture_ == nullptr || capture_->Initialised() == TScreentCapture::kSourceMissing) return;
    std::lock_guard<std::mutex> guard(depthLock_);
    pendingDepth_ = depth;
    if (!depthThread_.joinable()) {
        depthStop_ = false;
        depthThread_ = std::thread([this] { DepthLoop(); });
    }
    depthWake_.notify_one();
}

void ServerProgram::DepthLoop() {
    std::unique_lock<std::mutex> guard(depthLock_);
    for (;;) {
        depthWake_.wait(guard, [this] { return depthStop_ || pendingDepth_ != 0; });
        if (pendingDepth_ == 0) return;  // stopping with nothing left to do
        const int depth = pendingDepth_;
        pendingDepth_ = 0;
        guard.unlock();
        capture_->SetColourDepth(depth);
        guard.lock();
    }
}

int ServerProgram::DisplayFd() const {
    return display_.Fd();
}

bool ServerProgram::DisplayGone() {
    return display_.IsOpen() && !display_.Check();
}

std::string ServerProgram::DisplayName() const {
    return display_.Name();
}

void ServerProgram::Shutdown() {
    FinishColourDepthChanges();
    StopCapture();
    StopEngine();
    capture_.reset();
    users_.reset();
    gate_.reset();
    RemoveHooks();
    ReleaseDesktop();
}

void ServerProgram::FinishColourDepthChanges() {
    {
        std::lock_guard<std::mutex> guard(depthLock_);
        depthStop_ = true;
    }
    depthWake_.notify_one();
    if (depthThread_.joinable()) depthThread_.join();
}

void ServerProgram::StopCapture() {
    if (capture_ != nullptr) capture_->Stop();
}

void ServerProgram::StopEngine() {
    if (engine_ == nullptr) return;
    engine_->Shutdown();  // ends and destroys every session
    engine_.reset();
    if (started_) SleepMs(kFinalWaitMs);
    started_ = false;
}

void ServerProgram::RemoveHooks() {
    if (!hooked_) return;
    SetUnHooks();
    hooked_ = false;
}

void ServerProgram::ReleaseDesktop() {
    saver_.reset();
    injector_.reset();
    windowEvents_.reset();
    display_.Close();
}

}  // namespace velmora
