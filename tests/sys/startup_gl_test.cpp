// The program as a whole under a real display: it comes up with its window
// and both OpenGL contexts, runs frames and shuts down in order.
#include "runprogram.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <thread>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

TEST_F(Startup, StartsAndShutsDownInOrder)
{
    // A left-over updater and backup are removed by a normal run.
    fs::path user = home / "data" / "Halvenstrom" / "Kerfmill";
    fs::create_directories(user);
    std::ofstream(user / "updater.exe") << "x";
    std::ofstream(user / "backup.kfm") << "x";

    ASSERT_EQ(startup_run(home, {"KERFMILL_QUIT_AFTER_FRAMES=5", "ASAN_OPTIONS=detect_leaks=0"}), 0);
    std::string log = startup_log(home);
    ASSERT_FALSE(log.empty());
    const char *order[] = {
        " [ Kerfmill v1.86b 64-bit  - Jan  2 2025 ]",
        "EXE: ",
        "USER: " ,
        "LOG: ",
        "CFG: ",
        " ------------------------------------------ INIT ------------------------------------------ ",
        "configuration...",
        "...initialized SDL",
        "...initialized SDL_image",
        "logical CPUs: ",
        "starting thread00...",
        "GL_RENDERER: ",
        "OpenGL version integer: ",
        "...created workerthread OpenGL rendering context",
        "...created window OpenGL rendering context",
        "max texture size:",
        "maximum renderbuffer size = ",
        "...initialized system (delta:00000000)",
        "created mutex #0",
        "ttf...",
        "text...",
        "enumerating system fonts (",
        "enumerated ",
        "created mutex #5",
        "convolution timing skipped (KERFMILL_SKIP_CONVO_TIMING)",
        "font drawing...",
        " ------------------------------------------ LOOP ------------------------------------------ ",
        " font names...",
        " ------------------------------------------ QUIT ------------------------------------------ ",
        "sys_threadsquit: waiting for threads...",
        "thread00 returned",
        "...no update downloaded",
        "cam_removeoperation id10",
        "destroyed subsystem mutexes",
        "...destroyed window",
        "...destroyed rendering context",
        "...destroyed worker context",
        "...shutdown SDL",
        "... freed GL strings",
        "mb allocations remaining",
        " ------------------------------------------ DONE ------------------------------------------ ",
        "returning to OS...",
    };
    size_t at = 0;
    for (const char *line : order) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found;
    }
    // The figure includes the console's own lines, which grow with what
    // start-up logs (a line per font file of the machine, for one), so it is
    // bounded rather than zero.
    size_t remaining = log.find("mb allocations remaining");
    size_t number = log.rfind(' ', remaining) + 1;
    EXPECT_LT(std::stod(log.substr(number, remaining - number)), 0.5) << log.substr(number, remaining - number);
    EXPECT_FALSE(fs::exists(user / "updater.exe"));
    EXPECT_FALSE(fs::exists(user / "backup.kfm"));
}


TEST_F(Startup, TooOldOpenGlEndsCleanly)
{
    // Mesa reports whatever version it is told to; 2.0 is below the minimum.
    ASSERT_EQ(startup_run(home, {"MESA_GL_VERSION_OVERRIDE=2.0", "KERFMILL_QUIT_AFTER_FRAMES=5",
                                 "ASAN_OPTIONS=detect_leaks=0"}),
              0);
    std::string log = startup_log(home);
    EXPECT_NE(log.find("OpenGL version integer: 20"), std::string::npos) << log;
    EXPECT_NE(log.find("[ ERROR ] The graphics hardware/drivers do not support the minimum required version of OpenGL v2.1"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(" LOOP "), std::string::npos) << log;
    EXPECT_EQ(log.find("...created window OpenGL rendering context"), std::string::npos) << log;
    EXPECT_NE(log.find("returning to OS..."), std::string::npos) << log;
}

TEST_F(Startup, LeftOverBackupIsOfferedAndRemovedAtExit)
{
    struct Case {
        const char *answer;
        bool loads;
    };
    // The first answer accepts the terms of a first run.
    const Case cases[] = {{"yes,no", false}, {"yes,yes", true}};
    for (const Case &c : cases) {
        fs::path user = home / "data" / "Halvenstrom" / "Kerfmill";
        fs::remove_all(home / "data");
        fs::create_directories(user);
        std::ofstream(user / "backup.kfm") << "x";
        ASSERT_EQ(startup_run(home, {std::string("KERFMILL_MSGBOX_ANSWERS=") + c.answer,
                                     "KERFMILL_QUIT_AFTER_FRAMES=5", "ASAN_OPTIONS=detect_leaks=0"}),
                  0);
        std::string log = startup_log(home);
        EXPECT_NE(log.find("sys_messagebox \"Recover Automatic Backup\""), std::string::npos) << log;
        EXPECT_EQ(log.find("project_load: ") != std::string::npos, c.loads) << c.answer << "\n" << log;
        EXPECT_FALSE(fs::exists(user / "backup.kfm"));
    }
}

// The log's subsystem lines, time stamps cut and every number but the mutex
// ids masked as "#" (sizes and speeds differ between machines), runs of equal lines (one per
// measured size) folded into one, from the first start to the loop and
// from the first shutdown phase to the configuration.
static std::string startup_golden(const std::string &log)
{
    static const std::regex stamp(R"(^\d+\.\d+ ?)");
    static const std::regex number(R"(\d+(\.\d+)?)");
    static const std::regex wanted(
        R"(^([a-z ]+\.\.\.|created mutex #.*|vertex size: .*|\.\.\.ARB_.* supported|\.\.\..* average elapsed .*)"
        R"(|(CPU|GPU) image processing speed = .*|>> mesh_init: .*|toolpath structure size:.*|contour structure size: .*)"
        R"(|conlib path: .*|\.\.\.program initialized .*|caching .* font names\.\.\.|enumerated .* total fonts)$)");
    std::istringstream in(log);
    std::string line, out, last;
    bool on = false;
    while (std::getline(in, line)) {
        line = std::regex_replace(line, stamp, "");
        if (line == "mutexes..." || line == "update...")
            on = true;
        if (line.find(" LOOP ") != std::string::npos || line == "config...")
            on = false;
        if (!on || !std::regex_match(line, wanted))
            continue;
        if (line.rfind("conlib path: ", 0) == 0)
            line = "conlib path: <user folder>/lib";
        if (line.rfind("created mutex #", 0) != 0)
            line = std::regex_replace(line, number, "#");
        if (line != last)
            out += line + "\n";
        last = line;
    }
    return out;
}

static void startup_removelogs(const fs::path &home)
{
    for (auto &e : fs::directory_iterator(home / "data" / "Halvenstrom" / "Kerfmill"))
        if (e.path().filename().string().ends_with("-log.txt"))
            fs::remove(e.path());
}

// The second start (terms accepted, configuration present so start-up logs
// its debug lines too) starts every subsystem in the fixed order and stops
// them in reverse.
TEST_F(Startup, SubsystemsStartAndStopInTheGoldenOrder)
{
    ASSERT_EQ(startup_run(home, {"KERFMILL_MSGBOX_ANSWERS=yes", "KERFMILL_QUIT_AFTER_FRAMES=3",
                                 "ASAN_OPTIONS=detect_leaks=0"}),
              0);
    EXPECT_NE(startup_log(home).find("sys_messagebox \"Beta Version Disclaimer\""), std::string::npos);
    startup_removelogs(home);
    // The tests switch the start-up convolution timing off; this run keeps it.
    ASSERT_EQ(startup_run(home, {"KERFMILL_MSGBOX_ANSWERS=no", "KERFMILL_QUIT_AFTER_FRAMES=3",
                                 "KERFMILL_SKIP_CONVO_TIMING=0", "ASAN_OPTIONS=detect_leaks=0"}),
              0);
    std::string log = startup_log(home);
    EXPECT_EQ(log.find("Beta Version Disclaimer"), std::string::npos) << "asked again";
    EXPECT_EQ(log.find("[ ERROR ]"), std::string::npos) << log;
    const char *golden = R"(mutexes...
created mutex #0
created mutex #1
created mutex #2
created mutex #3
input...
event...
ttf...
text...
enumerated # total fonts
created mutex #4
created mutex #5
render...
vertex size: #
...ARB_shader_objects supported
...ARB_framebuffer_object supported
image...
created mutex #6
model...
font drawing...
view...
mesh...
>> mesh_init: allocated #KB meshes array
toolpath...
toolpath structure size:#b
cnc...
cam...
created mutex #7
contour structure size: #kb
project...
created mutex #8
removing canvas models...
removing simulation models...
gui...
conlib path: <user folder>/lib
...program initialized (#B#D#)
update...
gui...
project...
removing canvas models...
removing simulation models...
cam...
mesh...
view...
font...
model...
image...
text...
ttf...
event...
render...
input...
system...
)";
    EXPECT_EQ(startup_golden(log), golden);
    // Masked above; the values themselves are fixed.
    const char *exact[] = {"vertex size: 20", "toolpath structure size:11534416b",
                           "contour structure size: 768kb", ">> mesh_init: allocated 60.84KB meshes array"};
    for (const char *line : exact)
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // Each step's seconds and resident memory follow it, so a slow start
    // shows where its time went.
    const char *steps[] = {"SDL",  "SDL_image", "workers", "window and GL", "mutexes", "input",        "event",
                           "ttf",  "text",      "render",  "image",         "model",   "font drawing", "view",
                           "mesh", "toolpath",  "cnc",     "cam",           "project", "gui"};
    const size_t loop = log.find(" LOOP ");
    ASSERT_NE(loop, std::string::npos);
    size_t at = 0;
    for (const char *step : steps) {
        const std::regex timed("\\n[0-9.]+ \\.\\.\\." + std::string(step) +
                               " [0-9]+\\.[0-9]{3}s \\([0-9]+mb resident\\)\\n");
        std::smatch m;
        const std::string rest = log.substr(at, loop - at);
        ASSERT_TRUE(std::regex_search(rest, m, timed)) << "no time after " << step << "\n" << log;
        at += m.position(0) + 1;
    }
    // The convolution timing waits until the first frame is on the screen:
    // both speeds are measured in the loop after it, the processor's first.
    const char *measured[] = {"...first frame shown", " average elapsed (", "CPU image processing speed = ",
                              " average elapsed (",
                              "GPU image processing speed = ", " QUIT "};
    at = loop;
    for (const char *line : measured) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order after the loop: " << line << "\n" << log;
        at = found;
    }
}

// Refusing the terms ends the program after its first frames (the box
// stands over the drawn window), before anything else starts, cleanly and
// without an error box; the refusal is not remembered.
TEST_F(Startup, RefusedTermsEndTheProgramCleanly)
{
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(startup_run(home, {"KERFMILL_MSGBOX_ANSWERS=no", "ASAN_OPTIONS=detect_leaks=0"}), 0);
        std::string log = startup_log(home);
        EXPECT_NE(log.find("sys_messagebox \"Beta Version Disclaimer\""), std::string::npos) << run;
        EXPECT_NE(log.find("!!! user did not agree to the terms and conditions !!!"), std::string::npos) << run;
        EXPECT_EQ(log.find(" font names..."), std::string::npos) << log;
        EXPECT_EQ(log.find("[ ERROR ]"), std::string::npos) << log;
        EXPECT_NE(log.find("returning to OS..."), std::string::npos) << log;
        startup_removelogs(home);
    }
}

// The log that this run wrote: regular files only (a FIFO at a log's name
// would hold the reader).
static std::string startup_regularlog(const fs::path &home)
{
    for (auto &e : fs::directory_iterator(home / "data" / "Halvenstrom" / "Kerfmill")) {
        const std::string name = e.path().filename().string();
        if (name.ends_with("-log.txt") && fs::is_regular_file(fs::symlink_status(e.path()))) {
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            if (ss.str().find("returning to OS...") != std::string::npos)
                return ss.str();
        }
    }
    return "";
}

// A FIFO or a link to a file outside the per-user folder, at every name the
// program reads or writes there: the configuration, the crash backup, the
// updater and its list, and the run's log (its name is known to the second,
// so every second of the next minute is taken). The program starts, runs and
// ends in bounded time, writes nothing through a link, and keeps its log
// under a name of its own.
TEST_F(Startup, FifosAndLinksAtPerUserNamesNeitherHoldNorLeak)
{
    for (const char *kind : {"fifo", "link"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(home);
        const fs::path user = home / "data" / "Halvenstrom" / "Kerfmill", victim = home / "victim.txt";
        fs::create_directories(user);
        std::ofstream(victim) << "keep";
        std::vector<std::string> names = {"config.dat", "backup.kfm", "updater.exe", "list.tmp"};
        const time_t now = time(nullptr);
        for (int s = 0; s < 60; s++) {
            const time_t at = now + s;
            struct tm t;
            localtime_r(&at, &t);
            char name[64];
            snprintf(name, sizeof(name), "%2d%02d%02d-%02d%02d%02d-log.txt", t.tm_year - 100, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
            names.push_back(name);
        }
        for (const std::string &n : names) {
            if (kind[0] == 'f')
                ASSERT_EQ(mkfifo((user / n).c_str(), 0600), 0) << n;
            else
                fs::create_symlink(victim, user / n);
        }
        ASSERT_EQ(startup_run(home, {"KERFMILL_MSGBOX_ANSWERS=yes,no,no,no", "KERFMILL_QUIT_AFTER_FRAMES=5",
                                     "ASAN_OPTIONS=detect_leaks=0"},
                              90),
                  0);
        std::ifstream in(victim);
        std::string left((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(left, "keep");
        const std::string log = startup_regularlog(home);
        ASSERT_FALSE(log.empty()) << "no log of the run";
        EXPECT_EQ(log.find("sys_messagebox \"Recover Automatic Backup\""), std::string::npos) << log;
        EXPECT_NE(log.find("...saved configuration"), std::string::npos) << log;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(user / "config.dat")));
    }
}

// The log's names for every second of the next minute: the plain one, then
// the numbered ones 2 to 9 the program passes on to.
static std::vector<std::vector<std::string>> startup_lognames()
{
    std::vector<std::vector<std::string>> out;
    const time_t now = time(nullptr);
    for (int s = 0; s < 60; s++) {
        const time_t at = now + s;
        struct tm t;
        localtime_r(&at, &t);
        char stamp[32];
        snprintf(stamp, sizeof(stamp), "%2d%02d%02d-%02d%02d%02d", t.tm_year - 100, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec);
        std::vector<std::string> names = {std::string(stamp) + "-log.txt"};
        for (int n = 2; n < 10; n++)
            names.push_back(std::string(stamp) + "-" + std::to_string(n) + "-log.txt");
        out.push_back(names);
    }
    return out;
}

// A regular file someone else left at the log's name (writable by all), or
// a hard link there to a file elsewhere: the log was appended to it. It
// stays as it was, byte for byte, and the run logs under a name of its own.
// With all nine names of every second taken, the run says on its standard
// error that it has no log.
TEST_F(Startup, TheLogIsAlwaysANewFile)
{
    const fs::path user = home / "data" / "Halvenstrom" / "Kerfmill", victim = home / "victim.txt";
    const std::string planted = "someone else's\n";
    auto bytes = [](const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    auto run = [&](const std::string &errfile) {
        return startup_run(home, {"KERFMILL_MSGBOX_ANSWERS=yes,no,no,no", "KERFMILL_QUIT_AFTER_FRAMES=5",
                                  "ASAN_OPTIONS=detect_leaks=0"},
                           90, errfile);
    };
    for (const char *kind : {"regular file", "hard link"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(home);
        fs::create_directories(user);
        std::ofstream(victim) << planted;
        const std::vector<std::vector<std::string>> minute = startup_lognames();
        for (const std::vector<std::string> &names : minute) {
            if (kind[0] == 'h') {
                fs::create_hard_link(victim, user / names[0]);
                continue;
            }
            std::ofstream(user / names[0]) << planted;
            fs::permissions(user / names[0], fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                 fs::perms::group_write | fs::perms::others_read |
                                                 fs::perms::others_write);
        }
        ASSERT_EQ(run(""), 0);
        EXPECT_TRUE(bytes(victim) == planted) << "the hard-linked file was written to";
        int kept = 0;
        for (const std::vector<std::string> &names : minute)
            kept += bytes(user / names[0]) == planted;
        EXPECT_EQ(kept, 60) << "a planted file was written to";
        EXPECT_NE(startup_regularlog(home).find("returning to OS..."), std::string::npos) << "no log of the run";
    }

    fs::remove_all(home);
    fs::create_directories(user);
    for (const std::vector<std::string> &names : startup_lognames())
        for (const std::string &n : names)
            std::ofstream(user / n) << planted;
    const std::string err = (home / "stderr.txt").string();
    ASSERT_EQ(run(err), 0);
    EXPECT_NE(bytes(err).find("!!! no log for this run"), std::string::npos) << bytes(err);
}

// A termination signal while the first start's terms box is open ends the
// program: the box closes unanswered (the terms are not accepted) and the
// process that drew it goes too.
TEST_F(Startup, ATerminationSignalEndsTheProgramAtTheTermsBox)
{
    pid_t pid = startup_spawn(home, {"KERFMILL_MSGBOX_ANSWERS", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_GT(pid, 0);
    // The box is up once the program has asked for it and a copy of the
    // program runs under it to draw it. Not any process under it: SDL's
    // start forks one that looks for a session bus (dbus-launch), and a
    // signal sent then, before SDL takes the signals, ends the program as
    // the system does.
    const fs::path user = home / "data" / "Halvenstrom" / "Kerfmill", self = fs::canonical(KERFMILL_BIN);
    std::vector<pid_t> box;
    for (int i = 0; i < 1200 && box.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::error_code ec;
        if (!fs::exists(user, ec) || startup_log(home).find("sys_messagebox \"Beta Version Disclaimer\"") ==
                                         std::string::npos)
            continue;
        for (pid_t p : testchild_descendants(pid))
            if (fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec) == self)
                box.push_back(p);
    }
    ASSERT_FALSE(box.empty()) << "no box came up";
    kill(pid, SIGTERM);
    EXPECT_EQ(testchild_wait(pid, 60), 0);
    for (pid_t p : box) {
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        const bool left = close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
        EXPECT_FALSE(left) << "the box's process " << p << " outlived the program";
        if (left)
            kill(p, SIGKILL);
    }
    const std::string log = startup_log(home);
    EXPECT_NE(log.find("plat_messagebox: \"Beta Version Disclaimer\" closed unanswered"), std::string::npos) << log;
    EXPECT_NE(log.find("!!! user did not agree to the terms and conditions !!!"), std::string::npos) << log;
    EXPECT_NE(log.find("returning to OS..."), std::string::npos) << log;
}
