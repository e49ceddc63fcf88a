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
//     project opened and exported again: the same bytes; saved again, the
//     file it was opened from, byte for byte. This process reads
//     the saved file with the project loader and finds the layers, the tools
//     and the operation as typed;
//  3. in that session the operation takes each of the 17 types in turn,
//     with the values the type starts from (nothing typed), applied and
//     exported on its own: rs274 reads each program, and each cuts. A type
//     whose generator has a fault of its own is left out, and named in the
//     output, until it is mended.
// The run logs no overflow and ASan finds nothing. The suite prints its wall
// time. KERFMILL_UPDATE_GOLDEN=1 writes the golden (look at it).
#include "mainwindow/realwindow.h"
#include "mainwindow/roadsteps.h"
#include "mainwindow/runproject.h"

#include "mainwindow/importfixtures.h"

#include "cam/cam.h"
#include "cam/rs274.h"
#include "cam/tool.h"
#include "gui/dialog.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/operations.h"
#include "mainwindow/tools.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "project/undo.h"
#include "render/draw.h"
#include "render/glfuncs.h"
#include "sys/config.h"
#include "sys/file.h"
#include "testlog.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr double road_startseconds = 120;   // start-up under the sanitizers on a loaded machine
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
}

// The row of a type in step 3: its chooser element, its tool, and the
// clicks it needs before Apply, each with the element it makes appear (a
// list's entry, a switch's name once on; none for a list's entry, which
// closes the list). Every other value is the one the type starts from, as a
// user meets it: no field is typed. A type with a fault of its own names it
// and is left out until it is mended.
struct road_click {
    const char *click, *shows;
};

struct road_type {
    int type;
    const char *element;
    int tool;
    std::vector<road_click> clicks;
    const char *fault;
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
    {8, "optype_profile", 1, {}, nullptr},
    {9, "optype_conformal", 1, {}, nullptr},
    {10, "optype_offset", 1, {}, nullptr},
    {11, "optype_stipple2", 2, {}, nullptr},
    {12, "optype_paths", 1, {{"op_pathslayer", "op_layer02"}, {"op_layer02", nullptr}}, nullptr},
    {13, "optype_tess", 1, {}, nullptr},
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

    static bool rest() { return w->moveto(realwindow::width - 240, realwindow::height - 17); }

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
    ASSERT_TRUE(roadsteps_filemenu(*w, "file_newproject")) << w->why;
    ASSERT_TRUE(w->waitlog("initialized default project", roadsteps_clickseconds)) << tail();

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
        ASSERT_TRUE(roadsteps_clickuntil(*w, "canvas_addlayer", [](const realwindow_elements &e) {
            return e.dialog == 14;
        })) << w->why;
        ASSERT_TRUE(w->click(l.button)) << w->why;
        ASSERT_TRUE(w->waitlog(l.logged, roadsteps_clickseconds, from)) << tail();
        ASSERT_TRUE(w->element(std::string(l.row) + "group", roadsteps_clickseconds)) << w->why;
    }

    ASSERT_TRUE(roadsteps_clickuntil(*w, "projectmode_tools", [](const realwindow_elements &e) { return e.mode == 2; }))
        << w->why;
    ASSERT_TRUE(roadsteps_maketool(*w, 1, tool_cylinder,
                                   {{"tool_name", "Cylinder"},
                                    {"tool_flutediameter", "0.125"},
                                    {"tool_flutelength", "0.5"},
                                    {"tool_totallength", "1.5"}},
                                   "cam_settool: tool1 type1 units:1 dia:0.125000 fdia0.125000 flen0.500000"))
        << w->why << tail();
    ASSERT_TRUE(roadsteps_maketool(*w, 2, tool_vbit,
                                   {{"tool_name", "V-Bit"}, {"tool_bitdiameter", "0.25"}, {"tool_bitangle", "90"}},
                                   "cam_settool: tool2 type3 units:1 dia:0.250000 fdia0.250000"))
        << w->why << tail();

    ASSERT_TRUE(roadsteps_clickuntil(*w, "projectmode_operations", [](const realwindow_elements &e) {
        return e.mode == 3;
    })) << w->why;
    ASSERT_TRUE(roadsteps_clickuntil(*w, "operations_newoperation",
                           [](const realwindow_elements &e) { return e.dialog == dialog_optype; }))
        << w->why;
    ASSERT_TRUE(roadsteps_choose(*w, road_types[0].type, road_types[0].element)) << w->why << tail();
    const std::pair<const char *, const char *> typed[] = {
        {"op_feed", "30"}, {"op_engage", "15"}, {"op_speed", "12000"}, {"op_cutdepth", "0.1"}, {"op_stepover", "0.05"},
    };
    for (const auto &[field, value] : typed)
        ASSERT_TRUE(roadsteps_typeinto(*w, field, value)) << field << ": " << w->why;
    ASSERT_TRUE(roadsteps_apply(*w)) << w->why << tail();

    // The toolpath drawn over the canvas.
    ASSERT_TRUE(rest()) << w->why;
    w->waitelements([](const realwindow_elements &) { return true; }, roadsteps_stepseconds);
    const fs::path golden = fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / "mainroad_toolpath.png";
    EXPECT_TRUE(w->matches(golden, road_masks(w->last), road_screenseconds)) << w->why;

    // The post chosen in the dialog, then the program.
    ASSERT_TRUE(roadsteps_exportdialog(*w)) << w->why;
    ASSERT_TRUE(roadsteps_clicklog(*w, "exportgcode_postprocessor", "post-processor = ")) << w->why << tail();
    ASSERT_TRUE(roadsteps_export(*w)) << w->why << tail();

    firstprogram = roadsteps_written(at("first.ngc"));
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
    ASSERT_TRUE(roadsteps_filemenu(*w, "file_saveprojectas")) << w->why;
    ASSERT_TRUE(w->waitlog("...saved project", roadsteps_clickseconds, saved)) << tail();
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
    std::vector<std::string> answers = {at("road.kfm").string(), at("second.ngc").string(),
                                        at("again.kfm").string()};
    for (const road_type &t : road_types)
        if (!t.fault)
            answers.push_back(at("type" + std::to_string(t.type) + ".ngc").string());
    start(answers);
    ASSERT_NO_FATAL_FAILURE(running());
    ASSERT_TRUE(roadsteps_filemenu(*w, "file_openproject")) << w->why;
    ASSERT_TRUE(w->waitlog("...loaded '", road_startseconds)) << tail();
    ASSERT_TRUE(roadsteps_exportas(*w)) << w->why << tail();
    const fs::path second = roadsteps_written(at("second.ngc"));
    ASSERT_FALSE(second.empty()) << "no \"second #01 ...\" beside " << at("second.ngc");
    EXPECT_EQ(second.filename().string().substr(7), firstprogram.filename().string().substr(6));
    EXPECT_EQ(road_firstdifference(road_readfile(second), road_readfile(firstprogram)), "")
        << second << " and " << firstprogram;
    // Saved again with nothing edited: the file it was opened from.
    const size_t saving = w->log().size();
    ASSERT_TRUE(roadsteps_filemenu(*w, "file_saveprojectas")) << w->why;
    ASSERT_TRUE(w->waitlog("...saved project", roadsteps_clickseconds, saving)) << tail();
    const std::string opened = road_readfile(at("road.kfm")), again = road_readfile(at("again.kfm"));
    EXPECT_EQ(again.size(), opened.size());
    EXPECT_TRUE(again == opened) << "the project saved again differs from the file it was opened from";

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
    ASSERT_TRUE(roadsteps_clickuntil(*w, "projectmode_operations", [](const realwindow_elements &e) {
        return e.mode == 3;
    })) << w->why;
    ASSERT_TRUE(roadsteps_clickuntil(*w, "operation01", [](const realwindow_elements &e) {
        return e.find("op_type") != nullptr;
    })) << w->why;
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
            ASSERT_TRUE(roadsteps_clickuntil(*w, "op_type", [](const realwindow_elements &e) {
                return e.dialog == dialog_optype;
            })) << w->why;
            ASSERT_TRUE(roadsteps_choose(*w, t.type, t.element)) << w->why << tail();
            type = t.type;
        }
        if (t.tool != current) {
            char item[16];
            snprintf(item, sizeof(item), "op_tool%02d", t.tool);
            ASSERT_TRUE(roadsteps_clickuntil(*w, "op_tool", [&](const realwindow_elements &e) {
                return e.find(item) != nullptr;
            })) << w->why;
            ASSERT_TRUE(roadsteps_clickuntil(*w, item, [](const realwindow_elements &e) { return e.open == -1; }))
                << w->why;
            current = t.tool;
        }
        for (const road_click &c : t.clicks) {
            if (c.shows)
                ASSERT_TRUE(roadsteps_clickuntil(
                    *w, c.click, [&](const realwindow_elements &e) { return e.find(c.shows) != nullptr; }))
                    << c.click << ": " << w->why;
            else
                ASSERT_TRUE(
                    roadsteps_clickuntil(*w, c.click, [](const realwindow_elements &e) { return e.open == -1; }))
                    << c.click << ": " << w->why;
        }
        // Apply can be pressed: above the status strip.
        const auto button = w->element("op_apply", roadsteps_clickseconds);
        ASSERT_TRUE(button) << w->why;
        EXPECT_LE(button->r.y + button->r.h, realwindow::height - (int)mainwindow_statusheight);
        ASSERT_TRUE(roadsteps_apply(*w)) << w->why << tail();
        ASSERT_TRUE(roadsteps_exportas(*w)) << w->why << tail();
        const fs::path program = roadsteps_written(chosen);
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
