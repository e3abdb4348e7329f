// A library that another user puts in the control module's place: its constructor leaves a mark
// in the file $KESTROVA_INTRUDER_LOG, so a test can tell whether it was ever loaded.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void MarkThatItRan() {
    const char* log = std::getenv("KESTROVA_INTRUDER_LOG");
    if (!log) return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, "x", 1);
    ::close(fd);
}

}  // namespace
