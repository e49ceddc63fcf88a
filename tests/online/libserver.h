// Test helper: libserver.py, the library host's stand-in, as a child of the
// test. Its root and request log are temporary; it ends when the object goes
// (standard input closed, then killed by its id), so no server outlives a test.
// It also ends after idle seconds without a request: a real run whose steps
// leave the host alone for longer than that gives a longer limit. Given a
// certificate and its key (PEM files) it speaks HTTPS.
#pragma once
#include "testchild.h"
#include "testtemp.h"

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct libserver {
    std::filesystem::path root, log;
    pid_t pid = -1;
    int input = -1;
    int port = 0;

    explicit libserver(int idle = 60, const std::string &cert = "", const std::string &key = "")
    {
        root = testtemp_folder("libroot");
        log = testtemp_file("liblog");
        std::filesystem::create_directories(root / "Kerfmill" / "lib");
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = KERFMILL_TESTS_DIR "/online/libserver.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, root.string(), log.string(),
                                         std::to_string(idle)};
        if (!cert.empty())
            args.insert(args.end(), {cert, key});
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        if (err != 0)
            pid = -1;
        else
            port = readport(out[0]);
        close(out[0]);
    }
    ~libserver()
    {
        if (input >= 0)
            close(input);
        if (pid > 0 && testchild_wait(pid, 5.0) == testchild_timedout)
            fprintf(stderr, "libserver: killed after its input closed\n");
        std::filesystem::remove_all(root);
        std::filesystem::remove(log);
    }
    // The first line of its output, waited for at most ten seconds.
    static int readport(int fd)
    {
        std::string line;
        char c;
        struct pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        return atoi(line.c_str());
    }
    void put(const std::string &path, const std::string &bytes) const
    {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path, std::ios::binary) << bytes;
    }
    // A picture made by ImageMagick's convert: the file's bytes, or "".
    static std::string magick(const std::string &spec, const std::string &extension, int w, int h)
    {
        // mkstemp's file holds the name; convert writes beside it.
        const std::string name = testtemp_file("magick");
        std::string out = name + "." + extension;
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        int rc = testchild_run({"convert", "-size", size, spec, "-quality", "90", out}, 60);
        std::string bytes;
        if (rc == 0) {
            std::ifstream f(out, std::ios::binary);
            bytes.assign((std::istreambuf_iterator<char>(f)), {});
        }
        std::filesystem::remove(out);
        std::filesystem::remove(name);
        return bytes;
    }
    // faults.json: the JSON object text, read by the server at each request.
    void faults(const std::string &json) const { put("faults.json", json); }
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::ifstream f(log);
        for (std::string line; std::getline(f, line);)
            lines.push_back(line);
        return lines;
    }
    int count(const std::string &needle) const
    {
        int n = 0;
        for (const std::string &l : requests())
            n += l.find(needle) != std::string::npos;
        return n;
    }
};
