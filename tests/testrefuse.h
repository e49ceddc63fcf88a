// Test helper: the allocator's refusal seam (sys_memrefuse) for one scope.
// Requests of at least a size fail as a system out of memory fails them,
// on the test's own thread or only on the others (the workers that read
// files), after a given number of such requests were granted. Small
// requests (a log line's) always pass, so a refusal's own report is made.
// Thrown, a refusal is the std::bad_alloc a container's allocation throws
// when the system refuses it, out of the code that asked.
#pragma once
#include "sys/mem.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

class testrefuse {
public:
    enum where_t { here, workers };

    enum how_t { returns, throws };

    testrefuse(int64_t from, where_t where, int granted = 0, how_t how = returns)
    {
        thrown = how == throws;
        at = from;
        side = where;
        owner = std::this_thread::get_id();
        grants = granted;
        refused = 0;
        seen = 0;
        sys_memrefuse = refuse;
    }
    ~testrefuse() { sys_memrefuse = nullptr; }
    testrefuse(const testrefuse &) = delete;
    testrefuse &operator=(const testrefuse &) = delete;

    // Requests refused so far.
    int count() const { return refused; }
    // Requests of the size and side asked for so far, granted or refused.
    int asked() const { return seen; }

private:
    static inline std::atomic<int64_t> at{INT64_MAX};
    static inline std::atomic<int> side{here};
    static inline std::atomic<std::thread::id> owner{};
    static inline std::atomic<int> grants{0};
    static inline std::atomic<int> refused{0};
    static inline std::atomic<bool> thrown{false};
    static inline std::atomic<int> seen{0};

    static bool refuse(int64_t size)
    {
        const bool mine = std::this_thread::get_id() == owner.load();
        if (size < at || mine != (side == here))
            return false;
        seen++;
        if (grants.fetch_sub(1) > 0)
            return false;
        refused++;
        if (thrown)
            throw std::bad_alloc();
        return true;
    }
};
