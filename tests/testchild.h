// Test helper: child processes with a bounded wait. A child still running at
// its bound is killed and reaped and the wait says so, so that a hung tool or
// program fails its test instead of holding the whole run.
#pragma once
#include "testtemp.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

constexpr int testchild_timedout = -2; // the child outlived its bound

// The children of pid and theirs, read from /proc. A program killed at its
// bound leaves them to init, where nothing ends them: a message box's forked
// helper stuck in it kept the test's output pipe open, and CTest waiting.
inline std::vector<pid_t> testchild_descendants(pid_t pid)
{
    std::vector<pid_t> out, todo = {pid};
    std::error_code ec;
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(e.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // pid (name) state ppid ...: the name may hold blanks and brackets.
            const size_t close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            long ppid = 0;
            if (rest >> state >> ppid && ppid == parent) {
                out.push_back((pid_t)std::stol(name));
                todo.push_back((pid_t)std::stol(name));
            }
        }
    }
    return out;
}

// Waits up to seconds for pid to end: its exit status, -1 when it was ended
// by a signal or cannot be waited for, or testchild_timedout when it was
// still running (it is then killed and reaped, and the processes it started
// are killed with it).
// usage, when given, receives what the child used (its peak resident size).
inline int testchild_wait(pid_t pid, double seconds, struct rusage *usage = nullptr)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        struct rusage used;
        pid_t r = wait4(pid, &status, WNOHANG, &used);
        if (r == pid && usage)
            *usage = used;
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= until) {
            const std::vector<pid_t> started = testchild_descendants(pid);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0); // a killed child ends at once
            for (pid_t p : started)
                kill(p, SIGKILL);
            return testchild_timedout;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs args[0], found on PATH, without a shell: stdin from /dev/null, stdout
// into outfile when one is named. Its status as testchild_wait gives it, or
// -1 when it could not be started.
inline int testchild_run(const std::vector<std::string> &args, double seconds, const std::string &outfile = "")
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!outfile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? testchild_wait(pid, seconds) : -1;
}

// Runs fn in a forked copy of this process for at most seconds, so that a
// call that never returns fails its case instead of holding the run: fn's
// result (0..255) as testchild_wait gives it. The copy ends without exit
// handlers or leak reports; peakkb, when given, receives its peak resident
// size in KiB (from the fork's, which is about this process's own).
inline int testchild_fork(const std::function<int()> &fn, double seconds, long *peakkb = nullptr)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    if (pid < 0)
        return -1;
    struct rusage used = {};
    const int status = testchild_wait(pid, seconds, &used);
    if (peakkb)
        *peakkb = used.ru_maxrss;
    return status;
}

// Ends this process as a failure when its scope outlives seconds: for a call
// that must run on this thread (it owns the GL context) and might never
// return, where a forked copy cannot stand in. A run ended so fails in CTest
// instead of holding it.
class testchild_watchdog {
    std::mutex lock;
    std::condition_variable wake;
    bool over = false;
    std::thread watch;

public:
    testchild_watchdog(double seconds, std::string what)
    {
        watch = std::thread([this, seconds, what] {
            std::unique_lock<std::mutex> held(lock);
            if (!wake.wait_for(held, std::chrono::duration<double>(seconds), [this] { return over; })) {
                fprintf(stderr, "FAILED: %s did not return within %.0f s\n", what.c_str(), seconds);
                fflush(nullptr);
                _exit(1);
            }
        });
    }
    ~testchild_watchdog()
    {
        {
            std::lock_guard<std::mutex> held(lock);
            over = true;
        }
        wake.notify_one();
        watch.join();
    }
};

// Runs the python3 script (a path under the tests folder) as an oracle on a
// request written to a scratch file: the lines of its answer file, empty
// when it failed. Both scratch files are removed again.
inline std::vector<std::string> testchild_ask(const char *script, const std::string &request)
{
    const std::string in = testtemp_file("askq"), out = testtemp_file("aska");
    std::ofstream(in, std::ios::binary) << request;
    std::vector<std::string> lines;
    if (testchild_run({"/usr/bin/python3", std::string(KERFMILL_TESTS_DIR "/") + script, in, out}, 120) == 0) {
        std::ifstream f(out);
        for (std::string line; std::getline(f, line);)
            lines.push_back(line);
    }
    remove(in.c_str());
    remove(out.c_str());
    return lines;
}

// Every number of an oracle's JSON answer in order, brackets and commas
// read as spaces; empty when it failed.
inline std::vector<double> testchild_asknumbers(const char *script, const std::string &request)
{
    std::string text;
    for (const std::string &line : testchild_ask(script, request))
        text += line + "\n";
    for (char &c : text)
        if (c == '[' || c == ']' || c == ',')
            c = ' ';
    std::istringstream s(text);
    std::vector<double> result;
    for (double v; s >> v;)
        result.push_back(v);
    return result;
}
