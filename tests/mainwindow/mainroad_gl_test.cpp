// The main road as a new user takes it, in the real window on an X server of
// the test's own, driven only by clicks and typing at the places of the
// element file; the file dialogs and message boxes are answered through the
// seams. The tests of the suite run in order over shared files:
//  1. a new project (2 x 1 x 0.25 inch at 50 ppi, from the configuration)
//     gets an image, a mesh and a drawing through Add Layer; tool 1 becomes
//     a cylinder and tool 2 a V-bit, typed and applied; a Parallel Carving
//     is typed and applied, and the view with its toolpath matches its
//     golden (mainroad_toolpath.png); the program exported through the post
//     chosen in the dialog is read by LinuxCNC's rs274, and every move ends
//     on the canvas grown by the tool's radius, between its bottom and the
//     safe height above its top;
//  2. the project is saved, the program closed and started again, the
//     project opened and exported again: the same bytes. This process reads
//     the saved file with the project loader and finds the layers, the tools
//     and the operation as typed;
//  3. in that session the operation takes each of the 17 types in turn,
//     applied and exported on its own: rs274 reads each program, and each
//     cuts. A type whose generator has a fault of its own is left out, and
//     named in the output, until it is mended.
// The run logs no overflow and ASan finds nothing. The suite prints its wall
// time. KERFMILL_UPDATE_GOLDEN=1 writes the golden (look at it).
#include "mainwindow/realwindow.h"
#include "mainwindow/runproject.h"

#include "mainwindow/importfixtures.h"

#include "cam/cam.h"
#include "cam/rs274.h"
#include "cam/tool.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/operations.h"
#include "mainwindow/tools.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "project/undo.h"
#include "render/draw.h"
#include "render/glfuncs.h"
#include "render/text.h"
#include "sys/config.h"
#include "sys/file.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr double road_startseconds = 120;   // start-up under the sanitizers on a loaded machine
constexpr double road_clickseconds = 60;    // a click's effect, a slow redraw included
constexpr double road_stepseconds = 30;
constexpr double road_toolpathseconds = 180; // Apply to "...toolpath calculated"
constexpr double road_applyretryseconds = 20; // Apply still shown, no toolpath: the press was lost
constexpr double road_writeseconds = 60;     // Export As to the written program
constexpr double road_screenseconds = 90;

// The canvas of the configuration, in inches, with its origin at the top
// of its lower left corner: in the program X runs 0..2, Y 0..1 and Z from
// -0.25 (the bottom) to 0 (the top).
constexpr float road_size[3] = {2.0f, 1.0f, 0.25f};
constexpr float road_origin[3] = {0.0f, 0.0f, 1.0f};
constexpr int road_ppi = 50;
constexpr float road_safe = 0.1f;
// Tool 1, as typed.
constexpr float road_tooldiameter = 0.125f;
constexpr const char *road_post = "posts/LinuxCNC (Inches).txt";

// The operation values a type would otherwise be refused with, or cut
// nothing with, as the editor remembers them: Standard Stippling's least and
// modulated diameters, Dithered Stippling's threshold, lightening and
// darkening (all 0 place no stipple), Tessellated Carving's cuts, columns
// and rows (its shape is clicked), Hole Drilling's allowed deviation of a
// circle from the tool's diameter.
void road_seedops(std::vector<uint8_t> &rec)
{
    auto put = [&](int type, int word, uint32_t bits) {
        memcpy(rec.data() + cfg_opvalues + 4 * (cfg_opcount * word + type - 1), &bits, 4);
    };
    auto putf = [&](int type, int word, float v) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        put(type, word, bits);
    };
    putf(5, 1, 0.02f);
    putf(5, 2, 0.06f);
    putf(11, 0, 0.5f);
    putf(11, 1, 0.25f);
    putf(11, 2, 0.25f);
    put(13, 0, 2u << 16);
    put(13, 1, (2u << 16) | 3u);
    putf(16, 1, 0.5f);
}

void road_configure(std::vector<uint8_t> &rec)
{
    auto puti = [&](int offset, int32_t v) { memcpy(rec.data() + offset, &v, 4); };
    auto putf = [&](int offset, float v) { memcpy(rec.data() + offset, &v, 4); };
    puti(cfg_units, 1);
    puti(cfg_projunits, 1);
    for (int i = 0; i < 3; i++) {
        putf(cfg_canvassize + 4 * i, road_size[i]);
        putf(cfg_canvasorigin + 4 * i, road_origin[i]);
    }
    puti(cfg_ppi, road_ppi);
    memset(rec.data() + cfg_postpath, 0, 512);
    memcpy(rec.data() + cfg_postpath, road_post, strlen(road_post));
    // The simulation's step images of each new toolpath run a convolution:
    // on the software renderer's GPU path it takes over a minute, and a
    // small simulation keeps the CPU one cheap too.
    puti(cfg_gpuconvo, 0);
    puti(cfg_simresolution, 128);
    // Each operation into a file of its own; stepovers as lengths.
    puti(cfg_exportmode, 1);
    puti(cfg_oppercent, 0);
    putf(cfg_opsafe, road_safe);
    road_seedops(rec);
}

// The row of a type in step 3: its chooser element, its tool, and the
// clicks it needs before Apply, each with the element it makes appear (a
// list's entry, a switch's name once on; none for a list's entry, which
// closes the list). A type with a fault of its own names it and is left out
// until it is mended.
struct road_click {
    const char *click, *shows;
};

struct road_type {
    int type;
    const char *element;
    int tool;
    std::vector<road_click> clicks;
    const char *fault;
    const char *field = nullptr, *value = nullptr; // a value the type needs typed
};

const road_type road_types[] = {
    {1, "optype_parallel", 1, {}, nullptr},
    {2, "optype_chevron", 1, {}, nullptr},
    {3, "optype_spiral", 1, {}, nullptr},
    {4, "optype_labyrinth", 1, {}, nullptr},
    {5, "optype_stipple", 2, {}, nullptr},
    // The ramp's contours run into the canvas edges.
    {6, "optype_medialaxis", 2, {{"op_edges_enable", "op_edges_disable"}}, nullptr},
    {7, "optype_horzmill", 1, {}, nullptr},
    // The type starts with no stepover, which Apply refuses.
    {8, "optype_profile", 1, {}, nullptr, "op_stepover", "0.05"},
    {9, "optype_conformal", 1, {}, nullptr},
    {10, "optype_offset", 1, {}, nullptr},
    {11, "optype_stipple2", 2, {}, nullptr},
    {12, "optype_paths", 1, {{"op_pathslayer", "op_layer02"}, {"op_layer02", nullptr}}, nullptr},
    {13, "optype_tess", 1, {{"op_tess_shape", "tess_quads"}, {"tess_quads", nullptr}}, nullptr},
    {14, "optype_troch", 1, {}, nullptr},
    {15, "optype_troch2", 1, {}, nullptr},
    // The drawing's circle of the tool's diameter, from the paths-layer.
    {16, "optype_holedrill", 1,
     {{"op_contourinput", "op_pathslayer"}, {"op_pathslayer", "op_layer02"}, {"op_layer02", nullptr}}, nullptr},
    {17, "optype_fillet", 1, {}, nullptr},
};

// The status line's texts blink and its figures move; Apply glows while
// changes are unapplied.
std::vector<realwindow_rect> road_masks(const realwindow_elements &e)
{
    const int status = (int)mainwindow_statusheight;
    std::vector<realwindow_rect> masks = {{0, realwindow::height - status, realwindow::width, status}};
    if (const realwindow_element *apply = e.find("op_apply"))
        masks.push_back({apply->r.x - 3, apply->r.y - 3, apply->r.w + 6, apply->r.h + 6});
    return masks;
}

// The program written for a chosen name: in mode 1 "<name> #01 <operation>
// (<tool>).ngc" beside it.
fs::path road_written(const fs::path &chosen)
{
    const std::string prefix = chosen.stem().string() + " #01 ";
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(chosen.parent_path(), ec))
        if (e.path().filename().string().starts_with(prefix) && e.path().extension() == ".ngc")
            return e.path();
    return {};
}

std::string road_readfile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first line where two texts differ, both versions, empty when equal.
std::string road_firstdifference(const std::string &a, const std::string &b)
{
    if (a == b)
        return "";
    std::istringstream la(a), lb(b);
    std::string x, y;
    for (int n = 1;; n++) {
        const bool ga = (bool)std::getline(la, x), gb = (bool)std::getline(lb, y);
        if (!ga && !gb)
            return "the line ends differ";
        if (!ga || !gb || x != y)
            return "line " + std::to_string(n) + ": \"" + (ga ? x : "(end)") + "\" against \"" + (gb ? y : "(end)") +
                   "\"";
    }
}

class MainRoad : public ::testing::Test {
protected:
    static inline std::unique_ptr<testfolder> files;
    static inline std::unique_ptr<realwindow> w;
    static inline std::chrono::steady_clock::time_point began;
    static inline std::string firstlogs; // the first session's log, for the overflow check
    static inline fs::path firstprogram;

    static fs::path at(const std::string &name) { return files->path / name; }

    static void SetUpTestSuite()
    {
        began = std::chrono::steady_clock::now();
        files = std::make_unique<testfolder>("mainroad");
        const std::string folder = files->path.string();
        fixtures_make(folder,
                      {folder, std::to_string(road_tooldiameter), std::to_string(road_ppi),
                       std::to_string(road_size[0]), std::to_string(road_size[1])},
                      "mainroad_fixtures.py");
        const std::string post = std::string(KERFMILL_TESTS_DIR) + "/../data/" + road_post;
        start({at("relief.png").string(), at("model.stl").string(), at("shapes.svg").string(), post,
               at("first.ngc").string(), at("road.kfm").string()});
    }
    static void TearDownTestSuite()
    {
        w.reset();
        files.reset();
        fprintf(stderr, "main road: %.1f s wall time\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    static void start(const std::vector<std::string> &answers)
    {
        realwindow_options opt;
        for (size_t i = 0; i < answers.size(); i++)
            opt.dialogpaths += (i ? "\n" : "") + answers[i];
        opt.configure = road_configure;
        // The session before goes first: its end puts back the DISPLAY it
        // found, which would send xdotool to no server.
        w.reset();
        w = std::make_unique<realwindow>(opt);
    }
    static std::string tail() { return w->tail(); }
    // The session under way, in its loop.
    static void running()
    {
        ASSERT_TRUE(w && w->started()) << (w ? w->why : "no window");
        ASSERT_TRUE(w->running()) << "the program has ended" << tail();
        ASSERT_TRUE(w->waitlog(" LOOP ", road_startseconds)) << w->why << "\n" << w->log();
    }

    // Clicks once and waits for the effect: the harness's click is surely
    // taken, so a second click would land on whatever replaced the target.
    static bool clickuntil(const std::string &name, const std::function<bool(const realwindow_elements &)> &ok)
    {
        const auto e = w->element(name, road_clickseconds);
        return e && tookeffect(e->cx(), e->cy(), name, ok);
    }
    // A click at x, y and the wait for its effect. The harness's click is
    // seen by the program's frames, press and release, so a second click
    // is made only when a dozen frames went by after the release without
    // the effect and the element is still there, unchanged in place (named
    // elements): it was not taken, and another would not land on whatever
    // replaced it. At most three clicks; each one made again is printed.
    static bool tookeffect(int x, int y, const std::string &name,
                           const std::function<bool(const realwindow_elements &)> &ok)
    {
        for (int clicks = 1;; clicks++) {
            if (!w->clickat(x, y))
                return false;
            const long released = w->pointer().frame;
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(road_clickseconds);
            bool again = false;
            while (!again) {
                if (w->waitelements(ok, 2))
                    return true;
                const realwindow_element *still = name.empty() ? nullptr : w->last.find(name);
                again = clicks < 3 && w->last.frame >= released + 12 &&
                        (name.empty() || (still && still->cx() == x && still->cy() == y));
                if (!again && std::chrono::steady_clock::now() >= until)
                    return w->waitelements(ok, 0);
            }
            printf("a click on %s at %d,%d took no effect in %ld frames: clicked again\n",
                   name.empty() ? "an entry" : name.c_str(), x, y, w->last.frame - released);
        }
    }
    static bool clicklog(const std::string &name, const std::string &line)
    {
        const size_t from = w->log().size();
        return w->element(name, road_clickseconds) && w->click(name) && w->waitlog(line, road_clickseconds, from);
    }
    static bool clickentry(const realwindow_element &e, const std::function<bool(const realwindow_elements &)> &ok)
    {
        return tookeffect(e.cx(), e.cy(), "", ok);
    }
    // A menu item of File.
    // A click on the menu's head that a loaded machine's slow frames let
    // pass without opening it is made again, within a bound.
    static bool filemenu(const std::string &item)
    {
        auto open = [&](const realwindow_elements &e) { return e.find(item) != nullptr; };
        for (int tries = 0; tries < 3; tries++) {
            if (!w->element("menu_file", road_clickseconds) || !w->click("menu_file"))
                return false;
            if (w->waitelements(open, road_clickseconds / 2))
                return w->click(item);
        }
        return false;
    }
    // Clicks the field, empties it and types the text, ending with Return.
    static bool typeinto(const std::string &field, const std::string &text)
    {
        if (!w->element(field, road_clickseconds) || !w->click(field))
            return false;
        std::vector<std::string> keys = {"key", "--delay", "20", "End"};
        for (int i = 0; i < tools_textmax; i++)
            keys.push_back("BackSpace");
        return w->xdotool(keys) && w->type(text) && w->key("Return");
    }
    static bool rest() { return w->moveto(realwindow::width - 240, realwindow::height - 17); }

    // A tool row made a type from the list and given its typed values.
    static bool maketool(int n, int type, const std::vector<std::pair<const char *, const char *>> &typed,
                         const std::string &logged)
    {
        char row[16];
        snprintf(row, sizeof(row), "tool%02d", n);
        if (!clickuntil(row, [](const realwindow_elements &e) { return e.find("tool_type") != nullptr; }) ||
            !clickuntil("tool_type", [](const realwindow_elements &e) { return e.open == tools_typelistid; }))
            return false;
        const realwindow_element *entry = w->last.nth(tools_typelistid, type - 1);
        if (!entry || !clickentry(*entry, [](const realwindow_elements &e) { return e.open == -1; }))
            return false;
        for (const auto &[field, value] : typed)
            if (!typeinto(field, value))
                return false;
        return clicklog("tool_apply", logged);
    }

    // The chooser, open on some category: the type's category, then its
    // entry.
    static bool choose(const road_type &t)
    {
        const operations_category &c = operations_categories[operations_categoryof(t.type)];
        if (!w->waitelements(
                [](const realwindow_elements &e) {
                    return e.dialog == operations_typedialog && e.find("dialog_cancel");
                },
                road_stepseconds))
            return false;
        if (w->last.find(c.name) &&
            !clickuntil(c.name, [&](const realwindow_elements &e) { return e.find(t.element) != nullptr; }))
            return false;
        return clickuntil(t.element, [](const realwindow_elements &e) { return e.dialog == 0; });
    }

    // Apply, and the frame's report of the new toolpath; a generator that
    // failed is told at once.
    static bool apply()
    {
        if (!w->element("op_apply", road_clickseconds))
            return false;
        const size_t from = w->log().size();
        if (!w->click("op_apply"))
            return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(road_toolpathseconds);
        // Apply is a label while a project save or a backup is written, and
        // while a toolpath is calculated. A press that met it as a label for
        // a moment started nothing: Apply still shows long after, and no
        // toolpath came. Such a press is made again, a few times at most.
        const auto retryevery = std::chrono::duration<double>(road_applyretryseconds);
        auto retry = std::chrono::steady_clock::now() + retryevery;
        int clicks = 1;
        for (;;) {
            const std::string log = w->log();
            if (log.find("...toolpath calculated", from) != std::string::npos)
                return true;
            size_t failed = log.find("Operation Toolpath Failure", from);
            if (failed == std::string::npos)
                failed = log.find("msgbox seam: \"Kerfmill\"", from); // Apply refused the values
            if (failed != std::string::npos) {
                w->why = "the generator failed: " + log.substr(failed > 3000 ? failed - 3000 : 0, 3500);
                return false;
            }
            if (!w->running() || std::chrono::steady_clock::now() >= until) {
                w->why = "no \"...toolpath calculated\" within the bound (Apply clicked " + std::to_string(clicks) +
                         " times)";
                return false;
            }
            if (clicks < 3 && std::chrono::steady_clock::now() >= retry) {
                if (w->elements().find("op_apply")) {
                    printf("Apply started nothing in %.0f s: clicked again\n", road_applyretryseconds);
                    if (!w->click("op_apply"))
                        return false;
                    clicks++;
                }
                retry = std::chrono::steady_clock::now() + retryevery;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Export G-Code, Export As, the name through the seam: the program
    // written, the dialog closed.
    static bool exportas()
    {
        if (!filemenu("file_exportgcode") ||
            !w->waitelements([](const realwindow_elements &e) { return e.find("exportgcode_exportas") != nullptr; },
                             road_clickseconds))
            return false;
        const size_t from = w->log().size();
        if (!w->click("exportgcode_exportas"))
            return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(road_writeseconds);
        for (;;) {
            const std::string log = w->log();
            if (log.find("exported g-code", from) != std::string::npos)
                break;
            if (log.find("g-code export unsuccessful", from) != std::string::npos) {
                w->why = "the export was unsuccessful: " + log.substr(from, 3000);
                return false;
            }
            if (!w->running() || std::chrono::steady_clock::now() >= until) {
                w->why = "no \"exported g-code\" within the bound";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return w->waitelements([](const realwindow_elements &e) { return e.dialog == 0; }, road_clickseconds);
    }

    static void nooverflow(const std::string &log)
    {
        // The GL extension list names an overflow query: only the
        // program's own overflow lines count.
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.find("overflow") == std::string::npos || line.find("GL_") != std::string::npos)
                << line;
    }
};

// Steps 1 to 5: a new project to its first program.
TEST_F(MainRoad, NewProjectToAProgram)
{
    ASSERT_NO_FATAL_FAILURE(running());
    ASSERT_TRUE(filemenu("file_newproject")) << w->why;
    ASSERT_TRUE(w->waitlog("initialized default project", road_clickseconds)) << tail();

    struct Load {
        const char *button, *logged, *row;
    };
    const Load loads[] = {
        {"addlayer_loadraster", "...loaded image to layer[00]", "layer00"},
        {"addlayer_loadmodel", "...loaded model layer[1]", "layer01"},
        {"addlayer_loadpaths", " paths-layer(s) (", "layer02"},
    };
    for (const Load &l : loads) {
        SCOPED_TRACE(l.button);
        const size_t from = w->log().size();
        ASSERT_TRUE(clickuntil("canvas_addlayer", [](const realwindow_elements &e) { return e.dialog == 14; }))
            << w->why;
        ASSERT_TRUE(w->click(l.button)) << w->why;
        ASSERT_TRUE(w->waitlog(l.logged, road_clickseconds, from)) << tail();
        ASSERT_TRUE(w->element(std::string(l.row) + "group", road_clickseconds)) << w->why;
    }

    ASSERT_TRUE(clickuntil("projectmode_tools", [](const realwindow_elements &e) { return e.mode == 2; })) << w->why;
    ASSERT_TRUE(maketool(1, tool_cylinder,
                         {{"tool_name", "Cylinder"},
                          {"tool_flutediameter", "0.125"},
                          {"tool_flutelength", "0.5"},
                          {"tool_totallength", "1.5"}},
                         "cam_settool: tool1 type1 units:1 dia:0.125000 fdia0.125000 flen0.500000"))
        << w->why << tail();
    ASSERT_TRUE(maketool(2, tool_vbit, {{"tool_name", "V-Bit"}, {"tool_bitdiameter", "0.25"}, {"tool_bitangle", "90"}},
                         "cam_settool: tool2 type3 units:1 dia:0.250000 fdia0.250000"))
        << w->why << tail();

    ASSERT_TRUE(clickuntil("projectmode_operations", [](const realwindow_elements &e) { return e.mode == 3; }))
        << w->why;
    ASSERT_TRUE(clickuntil("operations_newoperation",
                           [](const realwindow_elements &e) { return e.dialog == operations_typedialog; }))
        << w->why;
    ASSERT_TRUE(choose(road_types[0])) << w->why << tail();
    const std::pair<const char *, const char *> typed[] = {
        {"op_feed", "30"}, {"op_engage", "15"}, {"op_speed", "12000"}, {"op_cutdepth", "0.1"}, {"op_stepover", "0.05"},
    };
    for (const auto &[field, value] : typed)
        ASSERT_TRUE(typeinto(field, value)) << field << ": " << w->why;
    ASSERT_TRUE(apply()) << w->why << tail();

    // The toolpath drawn over the canvas.
    ASSERT_TRUE(rest()) << w->why;
    w->waitelements([](const realwindow_elements &) { return true; }, road_stepseconds);
    const fs::path golden = fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / "mainroad_toolpath.png";
    EXPECT_TRUE(w->matches(golden, road_masks(w->last), road_screenseconds)) << w->why;

    // The post chosen in the dialog, then the program.
    ASSERT_TRUE(filemenu("file_exportgcode")) << w->why;
    ASSERT_TRUE(clicklog("exportgcode_postprocessor", "post-processor = ")) << w->why << tail();
    const size_t from = w->log().size();
    ASSERT_TRUE(w->click("exportgcode_exportas")) << w->why;
    ASSERT_TRUE(w->waitlog("exported g-code", road_writeseconds, from)) << tail();
    ASSERT_TRUE(w->waitelements([](const realwindow_elements &e) { return e.dialog == 0; }, road_clickseconds))
        << w->why;

    firstprogram = road_written(at("first.ngc"));
    ASSERT_FALSE(firstprogram.empty()) << "no \"first #01 ...\" beside " << at("first.ngc");
    rs274_result r = rs274_run(firstprogram.string());
    ASSERT_EQ(r.status, 0) << r.canon;
    EXPECT_EQ(r.metric, 0);
    int feeds = 0;
    const float radius = 0.5f * road_tooldiameter, eps = 1e-3f;
    const float lo[3] = {-road_origin[0] * road_size[0] - radius, -road_origin[1] * road_size[1] - radius,
                         -road_origin[2] * road_size[2]};
    const float hi[3] = {(1 - road_origin[0]) * road_size[0] + radius, (1 - road_origin[1]) * road_size[1] + radius,
                         (1 - road_origin[2]) * road_size[2] + road_safe};
    for (const rs274_move &m : r.moves) {
        feeds += m.feed;
        for (int a = 0; a < 3; a++) {
            EXPECT_GE(m.end[a], lo[a] - eps) << "axis " << a << " move " << m.end[0] << "," << m.end[1] << ","
                                              << m.end[2];
            EXPECT_LE(m.end[a], hi[a] + eps) << "axis " << a << " move " << m.end[0] << "," << m.end[1] << ","
                                              << m.end[2];
        }
    }
    EXPECT_GE(feeds, 1);

    // Step 6 begins in this session: the project saved, the window closed.
    const size_t saved = w->log().size();
    ASSERT_TRUE(filemenu("file_saveprojectas")) << w->why;
    ASSERT_TRUE(w->waitlog("...saved project", road_clickseconds, saved)) << tail();
    firstlogs = w->log();
    EXPECT_EQ(w->end(120), 0);
    EXPECT_EQ(w->asanreport(), "");
    nooverflow(firstlogs);
}

// What the saved file holds, read by this process's project loader with the
// drawing calls that would need a GL context answered by stand-ins (a
// model-layer's render model is recorded into buffers that do nothing).
struct road_loaded {
    bool loaded = false;
    std::string log;
    int layertypes[3] = {-1, -1, -1};
    std::string layernames[3];
    float layersizes[3][3] = {};
    tool tools[2] = {};
    std::string toolnames[2];
    struct {
        int32_t type = 0, tool = 0, feed = 0, engagefeed = 0, speed = 0;
        float step = 0, z_doc = 0, z_safe = 0;
        uint32_t flags = 0;
        int32_t toolpath = -1;
    } op;
};

void APIENTRY road_genbuffers(GLsizei n, GLuint *b)
{
    for (GLsizei i = 0; i < n; i++)
        b[i] = (GLuint)(i + 1);
}
void APIENTRY road_deletebuffers(GLsizei, const GLuint *) {}
void APIENTRY road_bindbuffer(GLenum, GLuint) {}
void APIENTRY road_bufferdata(GLenum, GLsizeiptr, const void *, GLenum) {}

road_loaded road_load(const std::string &path)
{
    road_loaded out;
    testlog_capture log;
    const auto genbuffers = gl_genbuffers;
    const auto deletebuffers = gl_deletebuffers;
    const auto bindbuffer = gl_bindbuffer;
    const auto bufferdata = gl_bufferdata;
    gl_genbuffers = road_genbuffers;
    gl_deletebuffers = road_deletebuffers;
    gl_bindbuffer = road_bindbuffer;
    gl_bufferdata = road_bufferdata;
    runproject_prepareload();
    out.loaded = project_load(path.c_str(), 1) == 1;
    for (int i = 0; i < 3 && out.loaded; i++) {
        const project_layer &l = project.layers[i];
        out.layertypes[i] = l.type;
        out.layernames[i] = l.name;
        memcpy(out.layersizes[i], l.size, sizeof(l.size));
    }
    for (int i = 0; i < 2 && out.loaded; i++) {
        out.tools[i] = cam_tools[i];
        out.toolnames[i] = project.tools[i].name;
    }
    const int32_t c = project.ops[0].camop;
    if (out.loaded && c >= 0 && c < cam_maxops) {
        const camop &op = cam_ops[c];
        out.op = {op.type, op.tool, op.feed, op.engagefeed, op.speed, op.step, op.z_doc, op.z_safe, op.flags,
                  op.toolpath};
    }
    project_reset();
    gl_genbuffers = genbuffers;
    gl_deletebuffers = deletebuffers;
    gl_bindbuffer = bindbuffer;
    gl_bufferdata = bufferdata;
    out.log = log.text();
    return out;
}

// Step 6: the saved project opened in a new session exports the same
// program, and the file holds what was typed.
TEST_F(MainRoad, SavedProjectOpensAgainAsTyped)
{
    ASSERT_FALSE(firstprogram.empty()) << "the first session wrote no program";
    std::vector<std::string> answers = {at("road.kfm").string(), at("second.ngc").string()};
    for (const road_type &t : road_types)
        if (!t.fault)
            answers.push_back(at("type" + std::to_string(t.type) + ".ngc").string());
    start(answers);
    ASSERT_NO_FATAL_FAILURE(running());
    ASSERT_TRUE(filemenu("file_openproject")) << w->why;
    ASSERT_TRUE(w->waitlog("...loaded '", road_startseconds)) << tail();
    ASSERT_TRUE(exportas()) << w->why << tail();
    const fs::path second = road_written(at("second.ngc"));
    ASSERT_FALSE(second.empty()) << "no \"second #01 ...\" beside " << at("second.ngc");
    EXPECT_EQ(second.filename().string().substr(7), firstprogram.filename().string().substr(6));
    EXPECT_EQ(road_firstdifference(road_readfile(second), road_readfile(firstprogram)), "")
        << second << " and " << firstprogram;

    const road_loaded got = road_load(at("road.kfm").string());
    ASSERT_TRUE(got.loaded) << got.log;
    const int types[3] = {layer_raster, layer_model, layer_paths};
    const char *names[3] = {"relief.png", "model.stl", "shapes.svg"};
    // Fitted to the 2 x 1 canvas, which the relief and the pyramid fill;
    // the drawing's shapes span 150 x 60 of its pixels.
    const float sizes[3][2] = {{2.0f, 1.0f}, {2.0f, 1.0f}, {2.0f, 0.8f}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.layertypes[i], types[i]);
        EXPECT_EQ(got.layernames[i], names[i]);
        EXPECT_NEAR(got.layersizes[i][0], sizes[i][0], 1e-3f);
        EXPECT_NEAR(got.layersizes[i][1], sizes[i][1], 1e-3f);
    }
    EXPECT_NEAR(got.layersizes[1][2], 0.1f, 1e-3f) << "the pyramid keeps its proportions in Z";
    EXPECT_EQ(got.toolnames[0], "Cylinder");
    EXPECT_EQ(got.tools[0].type, tool_cylinder);
    EXPECT_EQ(got.tools[0].units, 1);
    EXPECT_FLOAT_EQ(got.tools[0].flutediameter, 0.125f);
    EXPECT_FLOAT_EQ(got.tools[0].flutelength, 0.5f);
    EXPECT_FLOAT_EQ(got.tools[0].length, 1.5f);
    EXPECT_EQ(got.toolnames[1], "V-Bit");
    EXPECT_EQ(got.tools[1].type, tool_vbit);
    EXPECT_FLOAT_EQ(got.tools[1].flutediameter, 0.25f);
    EXPECT_FLOAT_EQ(got.tools[1].aux, 90.0f);
    EXPECT_EQ(got.op.type, 1);
    EXPECT_EQ(got.op.tool, 1);
    EXPECT_EQ(got.op.feed, 30);
    EXPECT_EQ(got.op.engagefeed, 15);
    EXPECT_EQ(got.op.speed, 12000);
    EXPECT_FLOAT_EQ(got.op.z_doc, 0.1f);
    EXPECT_FLOAT_EQ(got.op.step, 0.05f);
    EXPECT_EQ(got.op.flags & 0x0400u, 0u) << "the stepover is a length";
    EXPECT_FLOAT_EQ(got.op.z_safe, road_safe);
    EXPECT_GE(got.op.toolpath, 0) << "the toolpath came with the file";
}

// Step 7: each type in turn for the one operation, applied and exported
// on its own.
TEST_F(MainRoad, EveryTypeAppliesAndExports)
{
    ASSERT_NO_FATAL_FAILURE(running());
    ASSERT_TRUE(clickuntil("projectmode_operations", [](const realwindow_elements &e) { return e.mode == 3; }))
        << w->why;
    ASSERT_TRUE(clickuntil("operation01", [](const realwindow_elements &e) { return e.find("op_type") != nullptr; }))
        << w->why;
    std::vector<std::string> skipped;
    int current = 1, type = 1; // the operation's tool and type, from the first session
    for (const road_type &t : road_types) {
        SCOPED_TRACE(t.element);
        const fs::path chosen = at("type" + std::to_string(t.type) + ".ngc");
        if (t.fault) {
            skipped.push_back(std::to_string(t.type) + " (" + t.element + "): " + t.fault);
            continue;
        }
        // The chooser shows the operation's own type as a label: it is
        // chosen already.
        if (t.type != type) {
            ASSERT_TRUE(clickuntil("op_type", [](const realwindow_elements &e) {
                return e.dialog == operations_typedialog;
            })) << w->why;
            ASSERT_TRUE(choose(t)) << w->why << tail();
            type = t.type;
        }
        if (t.tool != current) {
            char item[16];
            snprintf(item, sizeof(item), "op_tool%02d", t.tool);
            ASSERT_TRUE(clickuntil("op_tool", [&](const realwindow_elements &e) { return e.find(item) != nullptr; }))
                << w->why;
            ASSERT_TRUE(clickuntil(item, [](const realwindow_elements &e) { return e.open == -1; })) << w->why;
            current = t.tool;
        }
        for (const road_click &c : t.clicks) {
            if (c.shows)
                ASSERT_TRUE(clickuntil(c.click, [&](const realwindow_elements &e) { return e.find(c.shows) != nullptr; }))
                    << c.click << ": " << w->why;
            else
                ASSERT_TRUE(clickuntil(c.click, [](const realwindow_elements &e) { return e.open == -1; }))
                    << c.click << ": " << w->why;
        }
        if (t.field)
            ASSERT_TRUE(typeinto(t.field, t.value)) << t.field << ": " << w->why;
        // Apply can be pressed: above the status strip.
        const auto button = w->element("op_apply", road_clickseconds);
        ASSERT_TRUE(button) << w->why;
        EXPECT_LE(button->r.y + button->r.h, realwindow::height - (int)mainwindow_statusheight);
        ASSERT_TRUE(apply()) << w->why << tail();
        ASSERT_TRUE(exportas()) << w->why << tail();
        const fs::path program = road_written(chosen);
        ASSERT_FALSE(program.empty()) << "no program beside " << chosen;
        rs274_result r = rs274_run(program.string());
        EXPECT_EQ(r.status, 0) << r.canon;
        int feeds = 0;
        for (const rs274_move &m : r.moves)
            feeds += m.feed;
        EXPECT_GE(feeds + r.arcs, 1) << "no cut in " << program;
    }
    for (const std::string &s : skipped)
        fprintf(stderr, "[  SKIPPED ] type %s\n", s.c_str());
    const std::string log = w->log();
    EXPECT_EQ(w->end(120), 0);
    EXPECT_EQ(w->asanreport(), "");
    nooverflow(log);
}

} // namespace
