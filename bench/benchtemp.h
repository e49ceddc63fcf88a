// The files a bench writes (programs, logs, meshes, project files) go into
// a folder of the run's own, made under the system's temporary folder at
// first use and removed with what it holds when the bench ends: two runs on
// one machine (two smoke runs, or CI beside a developer) never write each
// other's files. A file meant for another program to read afterwards (the
// numpy and shapely comparisons) is kept in the folder that
// KERFMILL_BENCH_KEEP names.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

struct bench_tempfolder {
    std::string path;
    bench_tempfolder()
    {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kerfmill-bench-XXXXXX";
        if (mkdtemp(pattern.data()))
            path = pattern;
        else
            fprintf(stderr, "bench_tempfolder: cannot make %s\n", pattern.c_str());
    }
    ~bench_tempfolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

// name in the run's own folder.
inline std::string bench_temppath(const char *name)
{
    static bench_tempfolder folder;
    return folder.path + "/" + name;
}

// name in the KERFMILL_BENCH_KEEP folder when one is named, else in the
// run's own folder.
inline std::string bench_keptpath(const char *name)
{
    const char *keep = getenv("KERFMILL_BENCH_KEEP");
    return keep && *keep ? std::string(keep) + "/" + name : bench_temppath(name);
}
