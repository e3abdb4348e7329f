/*
 * Gives the security tests a controlled process environment, a spawned program and a control
 * object, each released by the destructor of the object that holds it. Child sends the program's
 * output to files in its own folder, so Out and Err read from disk and need no pipe to be drained.
 * Its pid_ is above zero just while there is a process left to reap, and Signal, Wait and the
 * destructor depend on that. HostedControl goes from class factory to IDispatch and then asks that
 * object for its other interfaces; its calls cope with a control that could not be made.
 */
#include "tests/security/SecurityTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "control/ClassFactory.h"
#include "control/Dispatch.h"
#include "tests/control/ControlTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferTestSupport.h"

namespace kestrova::test {

// The old value is copied before the change, because setenv and unsetenv may invalidate the
// pointer from getenv. A variable that was set but empty still counts as had_, so it comes back
// empty rather than removed.
EnvScope::EnvScope(const char* name, const std::string& value, bool unset) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        saved_ = old;
    }
    if (unset)
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

// Scopes on the same variable must end in reverse order, as nested locals do, or an inner value
// would be put back last.
EnvScope::~EnvScope() {
    if (had_)
        ::setenv(name_.c_str(), saved_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::vector<std::string>& unset) {
    char tmpl[] = "/tmp/kestrova-child-XXXXXX";
    // mkdtemp replaces the Xs in tmpl itself. When it fails, the files go straight into /tmp, and
    // the destructor recognises that case.
    dir_ = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    outPath_ = dir_ + "/out";
    errPath_ = dir_ + "/err";
    SpawnVectors vectors(program, args, env, unset);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The child gets default signal handling whatever the test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A spawned process inherits the blocked signals of its parent, so without the empty mask a
    // test's signal might never arrive.
    posix_spawnattr_setsigmask(&attr, &none);
    // The two signal settings are ignored unless their flags are set here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attr, vectors.argv(), vectors.envp()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    // Removing the fallback folder would wipe everything in /tmp, hence the comparison.
    if (dir_ != "/tmp") std::filesystem::remove_all(dir_, ec);
}

void Child::Signal(int signal) const {
    // The check matters after Wait, which leaves pid_ at -1: kill(-1, ...) would signal every
    // process this user may signal.
    if (pid_ > 0) ::kill(pid_, signal);
}

// Polls every 10 ms instead of blocking, so the time limit can be kept. A child ended by SIGTERM
// (15) gives 143.
int Child::Wait(int seconds) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Once reaped, the number may be given to another process, so it is forgotten at once.
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {
// A file that cannot be opened reads as an empty string, the same as one with no output.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

std::string Child::Out() const {
    return Slurp(outPath_);
}
std::string Child::Err() const {
    return Slurp(errPath_);
}

std::string SidewaysJpeg(int width, int height) {
    std::string jpeg = MakeJpeg(width, height);
    static const unsigned char kApp1[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,
                                          0,    'I',  'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,
                                          0x01, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00,
                                          0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Offset 2 is just behind the two-byte marker that starts every JPEG. The stored pixels stay
    // width x height; only the added block asks for the turn.
    jpeg.insert(2, reinterpret_cast<const char*>(kApp1), sizeof kApp1);
    return jpeg;
}

std::string KestrovaBinary() {
    return (BinDir() / "kestrova").string();
}

HostedControl::HostedControl() {
    IClassFactoryObject* factory = nullptr;
    if (GetClassObject(kCLSID_ActiveKestrova, kIID_IClassFactory,
                       reinterpret_cast<void**>(&factory)) != kS_OK ||
        !factory)
        return;
    // The result code is not looked at: a null dispatch_ marks the failure, and ok() reports it.
    factory->CreateInstance(nullptr, kIID_IDispatch, reinterpret_cast<void**>(&dispatch_));
    factory->Release();
    if (!dispatch_) return;
    dispatch_->QueryInterface(kIID_IObjectSafety, reinterpret_cast<void**>(&safety_));
    dispatch_->QueryInterface(kIID_IOleObject, reinterpret_cast<void**>(&ole_));
}

HostedControl::~HostedControl() {
    if (ole_) {
        // The control lets go of its client site before its references are released.
        ole_->SetClientSite(nullptr);
        ole_->Release();
    }
    if (safety_) safety_->Release();
    if (dispatch_) dispatch_->Release();
}

HResult HostedControl::SetSafety(uint32_t mask, uint32_t enabled) {
    return safety_ ? safety_->SetInterfaceSafetyOptions(kIID_IDispatch, mask, enabled) : kE_FAIL;
}

// An unknown name, a refused value and a control that was never made all give false.
bool HostedControl::Put(const std::string& name, const Variant& value) {
    int32_t id = 0;
    if (!dispatch_ || dispatch_->GetIDsOfNames(name, &id) != kS_OK) return false;
    return dispatch_->Invoke(id, InvokeKind::kPut, &value, 1, nullptr, nullptr) == kS_OK;
}

// The code from Invoke is dropped, so a failed read is not reported apart from the returned
// Variant.
Variant HostedControl::Get(const std::string& name) {
    int32_t id = 0;
    Variant result;
    if (dispatch_ && dispatch_->GetIDsOfNames(name, &id) == kS_OK)
        dispatch_->Invoke(id, InvokeKind::kGet, nullptr, 0, &result, nullptr);
    return result;
}

Variant HostedControl::Call(const std::string& name, const std::vector<Variant>& args) {
    int32_t id = 0;
    Variant result;
    if (dispatch_ && dispatch_->GetIDsOfNames(name, &id) == kS_OK)
        dispatch_->Invoke(id, InvokeKind::kMethod, args.data(), args.size(), &result, nullptr);
    return result;
}

}  // namespace kestrova::test
