// kestrova-server: see --help.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "hosts/server/RegistrationServer.h"
#include "hosts/server/ServerOptions.h"

// Returns 2 for bad options or folders, 1 when binding or serving fails, 0 otherwise.
int main(int argc, char** argv) {
    using namespace kestrova::server;
    ServerOptions options;
    std::string error;
    if (!ParseServerOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kestrova-server: %s\nTry 'kestrova-server --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kServerUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kestrova-server %s\n", KESTROVA_VERSION);
        return 0;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(options.root, ec) ||
        !std::filesystem::is_directory(options.store, ec)) {
        std::fprintf(stderr, "kestrova-server: the root and store folders must exist\n");
        return 2;
    }
    // Signals go to one waiting thread, which stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the threads start: new threads inherit the mask, so neither signal ends the
    // process by its default action and sigwait can take it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    RegistrationServer server(options);
    std::string why;
    const int port = server.Bind(why);
    if (port < 0) {
        std::fprintf(stderr, "kestrova-server: cannot listen on %s:%d: %s\n", options.host.c_str(),
                     options.port, why.c_str());
        return 1;
    }
    std::printf("listening on http://%s:%d\n", options.host.c_str(), port);
    // stdout is fully buffered when it is a pipe or file; without the flush, a program waiting for
    // this line might not see it while the server runs.
    std::fflush(stdout);
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
    });
    const bool ok = server.Run();
    // Run() also ends on its own when listening fails: wake the stopper thread then.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return ok ? 0 : 1;
}
