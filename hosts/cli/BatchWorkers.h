// The workers of a batch: each photo runs in its own `kestrova register` process (the engine is
// one per process, and a photo that brings a worker down costs only its own row), under a cap on
// its address space. Also the progress shown on stderr.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "hosts/cli/BatchNaming.h"
#include "hosts/cli/BatchReport.h"

namespace kestrova::cli::batch {

constexpr unsigned long long kMiB = 1024ull * 1024;

struct WorkerSetup {
    std::string self;                  // this program
    std::vector<std::string> args;     // after "register --output=OUT"
    std::vector<std::string> env;      // the workers' environment
    unsigned long long memoryCap = 0;  // bytes of address space; 0 none
};

struct Running {
    pid_t pid = -1;
    int out = -1;  // worker's stdout
    int err = -1;  // worker's stderr
    std::string outText, errText;
    size_t index = 0;            // in the todo list
    bool outputExisted = false;  // the output was there before this worker started
    Job job;
};

// Starts the worker of job; false (errno set) when it cannot be started.
bool Spawn(const WorkerSetup& setup, const Job& job, Running& r);

// Removes the output of a worker whose photo ended in an error, only when this worker created
// it: a file that was there before (a photo, an earlier result) is never touched.
void RemoveOwnOutput(const Running& r);

// Turns a finished worker's output into a report row.
Row RowFor(const Running& r, int status, unsigned long long memoryCap);

// Progress on stderr: a bar redrawn in place on a terminal, a line every few seconds otherwise.
// Anything else printed while the bar shows first clears its line. Quiet shows nothing.
class Progress {
  public:
    Progress(size_t total, bool quiet);
    // done: photos with a row; worked: those a worker registered.
    void Update(size_t done, size_t worked, bool force = false);
    // Before other output: the bar's line is emptied (it is drawn again on the next update).
    void Clear();
    // The last state, and the line ended.
    void Finish(size_t done, size_t worked);

  private:
    using Clock = std::chrono::steady_clock;
    size_t total_;
    bool tty_, quiet_;
    bool shown_ = false;
    Clock::time_point start_, last_;
};

// SIZE in bytes, or with a K, M or G suffix (powers of 1024).
std::optional<unsigned long long> ParseSize(const std::string& text);

// The memory the machine can give: MemAvailable, else MemTotal; 0 when unknown.
unsigned long long MachineMemory();

}  // namespace kestrova::cli::batch
