/*
 * Starts a program as a child process and hands back its exit status and what it wrote. RunProcess
 * builds the child's argv and envp with SpawnVectors, sends its output to files in a scratch
 * folder, waits for it and then reads the files. Using files lets the child write freely, as no
 * pipe can fill up while the parent is waiting. The remaining functions are small text and file
 * helpers.
 */
#include "tests/control/ControlTestUtil.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace kestrova::test {

SpawnVectors::SpawnVectors(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const std::vector<std::string>& unset)
    : argStore_{program} {
    argStore_.insert(argStore_.end(), args.begin(), args.end());
    // Pointers are taken only after the last insertion: growing the vector could move the strings
    // and leave earlier pointers dangling. The envp pointers below follow the same order.
    for (std::string& a : argStore_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env)
        merged[k] = v;
    // Removal comes last, so a name that is both set in env and listed in unset ends up absent.
    for (const std::string& k : unset)
        merged.erase(k);
    for (const auto& [k, v] : merged)
        envStore_.push_back(k + "=" + v);
    for (std::string& e : envStore_)
        envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
    ScratchDir dir;
    const std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
    SpawnVectors vectors(program, args, env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    ProcessResult r;
    // posix_spawn does not search PATH, so program must be a path. If the child cannot be started,
    // status keeps its initial -1.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, vectors.argv(), vectors.envp()) ==
        0) {
        int status = 0;
        pid_t done;
        do {
            done = waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        r.status = done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // An empty line inside the text is kept, and a final newline adds none: "a\n\nb\n" gives "a",
    // "" and "b".
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kestrova::test
