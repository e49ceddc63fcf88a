// Test helper: LinuxCNC's stand-alone interpreter rs274 as an independent
// reader of our programs. It runs rs274 on a program (bounded wait, no
// shell, its libraries named for the child alone) and returns the canonical
// moves it would make, in the program's units, so tests can compare them
// with the toolpath or carve them into a simulated block.
#pragma once
#include "testchild.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// One straight move of the canonical output.
struct rs274_move {
    int feed;      // 0 traverse, 1 feed
    double end[3]; // X, Y, Z where it ends
    double rate;   // feed rate in force (program units per minute)
    int tool;      // tool of the last tool change, 0 before any
};

// A comment of the program and the number of moves read before it: where
// the operations of a program that holds several begin.
struct rs274_comment {
    size_t move;
    std::string text;
};

struct rs274_result {
    int status;    // rs274's exit status; -1 or testchild_timedout when it did not end by itself
    int metric;    // 1 when the program's length units are millimetres
    int arcs;      // arc moves seen (rs274_move carries straight moves only)
    std::vector<rs274_move> moves;
    std::vector<rs274_comment> comments;
    std::string canon; // the whole canonical output, for failure messages
};

// Where scripts/deps.sh unpacks the interpreter; a missing one fails the run
// (status -1), it never skips.
inline std::string rs274_bin()
{
    return std::string(KERFMILL_RS274_DIR) + "/usr/bin/rs274";
}

inline std::string rs274_readfile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The numbers of a canonical call's arguments from at on, separated by ", ":
// how many of the n asked for were read.
inline int rs274_numbers(const char *at, double *out, int n)
{
    for (int k = 0; k < n; k++) {
        char *end = nullptr;
        out[k] = std::strtod(at, &end);
        if (end == at)
            return k;
        at = end;
        if (k + 1 < n && (at[0] != ',' || at[1] != ' '))
            return k + 1;
        at += 2;
    }
    return n;
}

// Reads the canonical lines into r. Read by hand, not by regular
// expressions: a program of many operations runs to hundreds of thousands
// of lines, and the test code is built without optimisation.
inline void rs274_parse(rs274_result &r)
{
    std::stringstream lines(r.canon);
    std::string line;
    double feedrate = 0;
    int current = 0;
    const auto after = [&](const char *call) {
        const size_t at = line.find(call);
        return at == std::string::npos ? nullptr : line.c_str() + at + std::strlen(call);
    };
    while (std::getline(lines, line)) {
        const char *feed = after("STRAIGHT_FEED("), *traverse = feed ? nullptr : after("STRAIGHT_TRAVERSE(");
        const char *at = nullptr;
        double v[3];
        if (feed || traverse) {
            if (rs274_numbers(feed ? feed : traverse, v, 3) == 3)
                r.moves.push_back({feed != nullptr, {v[0], v[1], v[2]}, feedrate, current});
        } else if ((at = after("SET_FEED_RATE("))) {
            if (rs274_numbers(at, v, 1) == 1)
                feedrate = v[0];
        } else if ((at = after("CHANGE_TOOL("))) {
            current = std::atoi(at);
        } else if ((at = after("COMMENT(\""))) {
            const size_t from = (size_t)(at - line.c_str()), close = line.rfind("\")");
            r.comments.push_back({r.moves.size(), line.substr(from, close == std::string::npos || close < from
                                                                        ? std::string::npos
                                                                        : close - from)});
        } else if (line.find("USE_LENGTH_UNITS(CANON_UNITS_MM)") != std::string::npos) {
            r.metric = 1;
        } else if (line.find("USE_LENGTH_UNITS(CANON_UNITS_INCHES)") != std::string::npos) {
            r.metric = 0;
        } else if (line.find("ARC_FEED") != std::string::npos) {
            r.arcs++;
        }
    }
}

// Runs rs274 on the program at path with a tool table of tools 1 to 10 (no
// length offsets) and reads its canonical moves. The table, the output and
// a home folder are scratch files beside the program, removed again.
inline rs274_result rs274_run(const std::string &path, double seconds = 60)
{
    rs274_result r{-1, 0, 0, {}, {}, {}};
    std::string table = path + ".tbl", out = path + ".canon", home = path + ".home";
    {
        std::ofstream t(table);
        for (int i = 1; i <= 10; i++)
            t << "T" << i << " P" << i << " D0.25 Z0\n";
    }
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    std::string root = KERFMILL_RS274_DIR;
    if (access(rs274_bin().c_str(), X_OK) != 0) {
        r.canon = "rs274 is missing: run scripts/deps.sh --tests";
    } else {
        // The environment is the child's alone (setting it here would race
        // with this process's other threads). rs274 shares its tool table
        // with other runs through a file in HOME: runs that share a HOME
        // (parallel tests) garble each other's tools or crash, so each run
        // gets its own. The canonical lines go to a file named on the
        // command line, which rs274 buffers; its standard output it writes
        // line by line, three calls a line.
        r.status = testchild_run({"env", "LD_LIBRARY_PATH=" + root + "/usr/lib", "HOME=" + home, rs274_bin(), "-t",
                                  table, "-g", path, out},
                                 seconds, "/dev/null");
        r.canon = rs274_readfile(out);
        rs274_parse(r);
    }
    remove(table.c_str());
    remove(out.c_str());
    std::filesystem::remove_all(home, ec);
    return r;
}
