// The reference registration server: the download and upload programs on cpp-httplib.
#pragma once

#include <memory>
#include <string>

#include "hosts/server/ServerOptions.h"

namespace kestrova::server {

// Why a download name was refused or not found.
enum class PhotoLookup { kFound, kBadName, kOutside, kMissing };

// Checks name below root: refuses an empty or absolute name, a ".." component and NUL bytes
// (kBadName), a path whose real location is not inside root's real location, symlinks included
// (kOutside), and a missing name (kMissing). On kFound, relative is the real location relative to
// root's real location: a path without links, which OpenPhoto opens.
PhotoLookup ResolvePhoto(const std::string& root, const std::string& name, std::string& relative);

// Opens a link-free path relative to the folder open as rootFd, for reading. The kernel resolves
// it beneath that folder and follows no link, so a link swapped in after ResolvePhoto cannot
// lead out (kOutside). Anything but a regular file is kMissing; it is never waited on (a FIFO).
PhotoLookup OpenPhoto(int rootFd, const std::string& relative, int& fd);

class RegistrationServer {
  public:
    explicit RegistrationServer(ServerOptions options);
    ~RegistrationServer();
    RegistrationServer(const RegistrationServer&) = delete;
    RegistrationServer& operator=(const RegistrationServer&) = delete;

    // Binds to options.host and options.port (0 picks a free one). The bound port, or -1 with
    // the reason in error (a port in use is never shared with another server).
    int Bind(std::string& error);
    // Serves until Stop(); false when the server could not run.
    bool Run();
    // Safe from any thread.
    void Stop();
    // Serves the connected socket sock on the calling thread until the connection ends, then
    // closes it; with the limits of Run() but without binding (for fuzzing and tests).
    void ServeConnection(int sock);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::server
