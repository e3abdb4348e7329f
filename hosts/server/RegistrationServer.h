// The reference registration server: the download and upload programs on cpp-httplib.
#pragma once

#include <memory>
#include <string>

#include "hosts/server/ServerOptions.h"

namespace kestrova::server {

// Why a download name was refused or not found.
enum class PhotoLookup { kFound, kBadName, kOutside, kMissing };

// Resolves name below root: refuses an empty or absolute name, a ".." component and NUL bytes
// (kBadName), a path whose real location is not inside root's real location, symlinks included
// (kOutside), and a missing name or one that is not a regular file (kMissing).
PhotoLookup ResolvePhoto(const std::string& root, const std::string& name, std::string& path);

class RegistrationServer {
  public:
    explicit RegistrationServer(ServerOptions options);
    ~RegistrationServer();
    RegistrationServer(const RegistrationServer&) = delete;
    RegistrationServer& operator=(const RegistrationServer&) = delete;

    // Binds to options.host and options.port (0 picks a free one). The bound port, or -1.
    int Bind();
    // Serves until Stop(); false when the server could not run.
    bool Run();
    // Safe from any thread.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::server
