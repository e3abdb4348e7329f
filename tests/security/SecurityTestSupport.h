// Helpers of the security tests: scoped environment variables, a child process that can be
// signalled or stopped, and the control object as a host creates it (class factory, safety
// options, dispatch by name).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "control/Interfaces.h"
#include "control/Variant.h"

namespace kestrova::test {

// Sets (or, with unset, removes) an environment variable for one scope.
class EnvScope {
  public:
    EnvScope(const char* name, const std::string& value, bool unset = false);
    ~EnvScope();
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

  private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

// A child process with stdin from /dev/null and stdout and stderr in files.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {},
          const std::vector<std::string>& unset = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    void Signal(int signal) const;
    // Waits up to seconds for the child to end; its exit status, 128 + the signal that ended it,
    // or -1 when it was still running (it is then killed).
    int Wait(int seconds);
    std::string Out() const;
    std::string Err() const;

  private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
    std::string dir_;
};

// A width x height JPEG whose EXIF orientation (6) asks for a quarter turn clockwise.
std::string SidewaysJpeg(int width = 64, int height = 48);

// The built command-line program.
std::string KestrovaBinary();

// A control object made by the module's class factory, driven by name as a script host does.
class HostedControl {
  public:
    HostedControl();
    ~HostedControl();
    HostedControl(const HostedControl&) = delete;
    HostedControl& operator=(const HostedControl&) = delete;
    bool ok() const { return dispatch_ != nullptr; }
    // IObjectSafety::SetInterfaceSafetyOptions on IDispatch.
    HResult SetSafety(uint32_t mask, uint32_t enabled);
    bool Put(const std::string& name, const Variant& value);
    Variant Get(const std::string& name);
    Variant Call(const std::string& name, const std::vector<Variant>& args = {});
    IOleObject* ole() const { return ole_; }

  private:
    IDispatchObject* dispatch_ = nullptr;
    IObjectSafetyObject* safety_ = nullptr;
    IOleObject* ole_ = nullptr;
};

}  // namespace kestrova::test
