// Text read on a worker beside the window's own text reads: a drawing read
// by the load job while the window loads a model, reloads the tutorials,
// compiles the post-processor or reads the update reply. Each read must
// come out as it does alone; under ThreadSanitizer, without a report.
#include "geom/model.h"
#include "geom/path.h"
#include "gui/tutorial.h"
#include "mainwindow/import/dxf.h"
#include "mainwindow/import/modelload.h"
#include "online/update.h"
#include "platform/seam.h"
#include "sys/config.h"
#include "sys/main.h"
#include "sys/script.h"
#include "sys/var.h"

#include "testenv.h"
#include "testfolder.h"
#include "testlog.h"
#include "workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Group-code pairs as a DXF writer puts them, one per line.
void scan_pair(std::string &s, int code, const std::string &value)
{
    // Code and value each end in a newline, so code 8 with "WALLS" appends "8\nWALLS\n".
    s += std::to_string(code) + "\n" + value + "\n";
}

// Four fixed decimals, so 7 becomes "7.0000" and 0.5 + 0.1 * 3 becomes "0.8000"; the same value
// always gives the same text, which keeps the files identical from run to run.
std::string scan_num(double v)
{
    char b[32];
    snprintf(b, sizeof(b), "%.4f", v);
    return b;
}

// Lines, circles, arcs and closed polylines on three declared layers:
// about 6,000 lines, every value a token.
std::string scan_drawing()
{
    // The same three names declare the layers in the table and tag the entities, so every entity
    // sits on a declared layer.
    const char *layers[] = {"WALLS", "HOLES", "PARTS"};
    std::string s;
    // A TABLES section holding the LAYER table comes before ENTITIES, each layer with its flags
    // (70) set to 0.
    scan_pair(s, 0, "SECTION");
    scan_pair(s, 2, "TABLES");
    scan_pair(s, 0, "TABLE");
    scan_pair(s, 2, "LAYER");
    for (const char *l : layers) {
        scan_pair(s, 0, "LAYER");
        scan_pair(s, 2, l);
        scan_pair(s, 70, "0");
    }
    scan_pair(s, 0, "ENDTAB");
    scan_pair(s, 0, "ENDSEC");
    scan_pair(s, 0, "SECTION");
    scan_pair(s, 2, "ENTITIES");
    // Eighty cells on a 10 by 8 grid of pitch 7, four entities each: i = 23 gives x = 21, y = 14.
    for (int i = 0; i < 80; i++) {
        const double x = 7.0 * (i % 10), y = 7.0 * (i / 10);
        scan_pair(s, 0, "LINE");
        scan_pair(s, 8, layers[0]);
        scan_pair(s, 10, scan_num(x));
        scan_pair(s, 20, scan_num(y));
        scan_pair(s, 11, scan_num(x + 5));
        // The end's rise cycles through 0, 0.5 and 1 with i % 3, so not every line is horizontal.
        scan_pair(s, 21, scan_num(y + 0.5 * (i % 3)));
        scan_pair(s, 0, "CIRCLE");
        scan_pair(s, 8, layers[1]);
        scan_pair(s, 10, scan_num(x + 2));
        scan_pair(s, 20, scan_num(y + 3));
        // Radii cycle from 0.5 to 1.1 in steps of 0.1 with i % 7.
        scan_pair(s, 40, scan_num(0.5 + 0.1 * (i % 7)));
        scan_pair(s, 0, "ARC");
        scan_pair(s, 8, layers[1]);
        scan_pair(s, 10, scan_num(x + 4));
        scan_pair(s, 20, scan_num(y + 4));
        scan_pair(s, 40, "1.25");
        // Start angles run 0 to 80 and end angles 200 to 240, so every arc spans at least 200 - 80
        // = 120 degrees.
        scan_pair(s, 50, scan_num(10 * (i % 9)));
        scan_pair(s, 51, scan_num(200 + 10 * (i % 5)));
        scan_pair(s, 0, "LWPOLYLINE");
        scan_pair(s, 8, layers[2]);
        // Vertex count 4 and flag 1, the closed bit, come before the four corner pairs.
        scan_pair(s, 90, "4");
        scan_pair(s, 70, "1");
        const double corners[4][2] = {{0, 0}, {3, 0}, {3, 2}, {0, 2}};
        for (const auto &c : corners) {
            scan_pair(s, 10, scan_num(x + c[0]));
            // The rectangle is 3 wide and hangs 10 to 12 units below the cell's y.
            scan_pair(s, 20, scan_num(y - 10 - c[1]));
        }
    }
    scan_pair(s, 0, "ENDSEC");
    scan_pair(s, 0, "EOF");
    return s;
}

// Every curve's knots and handles, layer by layer, in the paths' order.
std::string scan_pathbytes(path *const *paths, int count)
{
    // The count leads, as "3:" for three paths, so reads with different path counts never give
    // equal strings.
    std::string b = std::to_string(count) + ":";
    // Curves are walked from ctail along next until -1, and each curve's knots from tail the same
    // way, so the bytes follow the linked order, not the array order.
    for (int i = 0; i < count; i++)
        for (int c = paths[i]->ctail; c != -1; c = paths[i]->curves[c].next) {
            b += paths[i]->curves[c].closed ? "C" : "O";
            for (int k = paths[i]->curves[c].tail; k != -1; k = paths[i]->knots[k].next) {
                const knot &n = paths[i]->knots[k];
                // Position and both handles go in as raw bytes, so two reads agree only when every
                // coordinate is equal bit for bit.
                b.append((const char *)n.pos, sizeof(n.pos));
                b.append((const char *)n.h1, sizeof(n.h1));
                b.append((const char *)n.h2, sizeof(n.h2));
            }
        }
    return b;
}

// What the load job makes of the drawing, as bytes; the paths freed.
std::string scan_readdrawing(const std::string &file)
{
    // Zeroed, so slots past the returned count hold null; only the first count entries are filled
    // and then freed.
    path *paths[dxf_maxlayers] = {};
    dxf_readend end;
    const int count = dxf_readfile(file.c_str(), paths, &end);
    // The layer count and the line where the reader stopped are appended, so a read that ends
    // early or sees other layers also differs.
    std::string b = scan_pathbytes(paths, count) + "/" + std::to_string(end.layers) + "/" +
                    std::to_string(end.stopline);
    for (int i = 0; i < count; i++)
        path_free(paths[i]);
    return b;
}

// A quad grid written as an OBJ: 1,600 vertices, 1,521 faces.
std::string scan_obj()
{
    std::string s = "# grid\no grid\n";
    const int n = 40;
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            s += "v " + scan_num(i) + " " + scan_num(j) + " " + scan_num(0.01 * ((i * j) % 17)) + "\n";
    // One quad per grid square: 39 x 39 = 1,521.
    for (int j = 0; j + 1 < n; j++)
        for (int i = 0; i + 1 < n; i++) {
            // OBJ indices count from 1: j = 0, i = 0 gives "f 1/1 2/2 42/3 41/4", the corners
            // going round the square.
            const int a = j * n + i + 1;
            s += "f " + std::to_string(a) + "/1 " + std::to_string(a + 1) + "/2 " + std::to_string(a + n + 1) +
                 "/3 " + std::to_string(a + n) + "/4\n";
        }
    return s;
}

// The tutorials' folder: an index and six scripts of 30 steps.
void scan_writetutorials(const std::filesystem::path &dir)
{
    // Each index line quotes a script's file name and ends in a comment.
    std::ofstream index(dir / "index.txt", std::ios::binary);
    for (int t = 0; t < 6; t++) {
        const std::string name = "tut" + std::to_string(t) + ".txt";
        index << "\"" << name << "\" // script " << t << "\n";
        std::ofstream script(dir / name, std::ios::binary);
        // A script's header is its quoted name, description and project file, one per line, then
        // one line per step.
        script << "\"Tutorial " << t << "\"\n\"What tutorial " << t << " shows\"\n\"project" << t << ".kfm\"\n";
        // Each step has two quoted texts, an element name from toolbar_button0 to
        // toolbar_button29, a 0 and a comment.
        for (int i = 0; i < 30; i++)
            script << "\"Step " << i << " of " << t << "\" \"Then press the button\" toolbar_button" << i
                   << " 0 // step " << i << "\n";
    }
}

std::string scan_tutorials()
{
    tut_freeall();
    // For each script: name, description, project and step count, then four fields per step, each
    // followed by ";"; a null field is written as "-".
    std::string b = std::to_string(tut_count) + ":";
    for (int i = 0; i < tut_count; i++) {
        const tut_script &s = tut_scripts[i];
        b += std::string(s.name ? s.name : "-") + "|" + (s.description ? s.description : "-") + "|" +
             (s.project ? s.project : "-") + "|" + std::to_string(s.stepcount) + "|";
        for (int k = 0; k < s.stepcount; k++)
            for (const char *t : {s.steps[k].text1, s.steps[k].text2, s.steps[k].element, s.steps[k].image})
                b += std::string(t ? t : "-") + ";";
    }
    return b;
}

// These are the six variables the post assigns; SetUp creates each with var_new, and scan_runpost
// reads them back by name.
const char *const scan_postvars[] = {"ScanUnits", "ScanRapid", "ScanFeed", "ScanHome", "ScanHost", "ScanMark"};

// A post of 600 assignments with comments: the last of each stays.
std::string scan_post()
{
    // Lines end in CR LF, and some carry trailing // comments.
    std::string s = "// a post-processor of many lines\r\n";
    // After the last round ScanUnits holds "mm99", ScanFeed 199.0000 and ScanHome '99.0000 -2.5
    // 49.5000'.
    for (int i = 0; i < 100; i++) {
        s += "ScanUnits \"mm" + std::to_string(i) + "\" // units\r\n";
        s += "ScanRapid \"G0 X[X] Y[Y]\"\r\n";
        s += "ScanFeed " + scan_num(100 + i) + "\r\n";
        s += "ScanHome '" + scan_num(i) + " -2.5 " + scan_num(0.5 * i) + "'\r\n";
        // The host's last number and the port's last digit change every round, so only the final
        // assignment matches the last round.
        s += "ScanHost @192.168.1." + std::to_string(1 + i) + ":80" + std::to_string(i % 10) + "\r\n";
        s += "ScanMark %\r\n";
    }
    return s;
}

std::string scan_runpost()
{
    // The run's result leads, so a failed compile shows as a difference even when the variables
    // are untouched.
    const int ok = script_run();
    std::string b = std::to_string(ok) + ":";
    for (const char *name : scan_postvars) {
        // var_find's index is used unchecked; SetUp's var_new calls are what make each name
        // present.
        const var_variable &v = var_variables[var_find(name)];
        b += std::to_string(v.type) + "," + std::to_string(v.count) + ",";
        // Each value is appended by its type: numbers as count raw floats, an address as the raw
        // bytes of the field, anything else as its text.
        if (v.type == var_numbers)
            b.append((const char *)v.numbers, sizeof(float) * (size_t)v.count);
        else if (v.type == var_address)
            b.append((const char *)&v.address, sizeof(v.address));
        else
            b += v.text;
        b += ";";
    }
    return b;
}

// A newer version declined: what the reply held is what is remembered.
std::string scan_updatereply()
{
    // A quoted version pair, followed by a title and a text.
    static const std::string reply = "'1 87' \"Update Available\" \"Changes in this version...\"";
    // The declined pair and the manual flag are reset before every parse, so each call starts from
    // the same state and the result shows only what this reply writes.
    cfg_seti(cfg_declinedmajor, 0);
    cfg_seti(cfg_declinedminor, 0);
    update_state.manual = 0;
    // The reply goes in as a length and a byte pointer, with the length taken from the string's
    // size rather than its terminator.
    const int ok = parse_version((uint32_t)reply.size(), (const uint8_t *)reply.data());
    return std::to_string(ok) + ":" + std::to_string(cfg_geti(cfg_declinedmajor)) + "." +
           std::to_string(cfg_geti(cfg_declinedminor));
}

std::string scan_loadmodel(const std::string &text)
{
    model_readend end;
    // A negative slot yields the word "refused" in place of the model's bytes.
    const int slot = model_loadbuffer("grid.obj", text.c_str(), (int32_t)text.size(), &end);
    if (slot < 0)
        return "refused";
    const model &m = models[slot];
    // The counts and the stop line come first, then three floats per vertex and one model_face per
    // face, as raw bytes.
    std::string b = std::to_string(m.num_verts) + "," + std::to_string(m.num_faces) + "," +
                    std::to_string(end.stopline) + ":";
    b.append((const char *)&m.verts[0], sizeof(float) * 3 * m.num_verts);
    b.append((const char *)&m.faces[0], sizeof(model_face) * m.num_faces);
    // The slot is released once its bytes are copied.
    mdl_free(slot);
    return b;
}

// Each global that SetUp changes is captured by a member initializer and written back in TearDown.
struct ScanBeside : testing::Test {
    testlog_capture quiet;
    testfolder dir{"scanbeside"};
    scoped_env env;
    const char *savedfolder = tut_folder;
    char savedconfig[sizeof(sys_configpath)];
    // The whole variable table of var_max entries, and its count, so the variables var_new adds
    // are dropped again.
    std::vector<var_variable> savedvars{var_variables, var_variables + var_max};
    int32_t savedcount = var_count;
    // tut_folder points into this string's buffer, so the string must outlive the test and must
    // not be reassigned while tutorials are read from it.
    std::string tutorials;

    void SetUp() override
    {
        // The locks are made first and dropped last, after everything else is restored.
        workerpool_makelocks();
        // Message boxes are given the answer "no" through the environment.
        env.set("KERFMILL_MSGBOX_ANSWERS", "no");
        plat_seamreset();
        tutorials = dir.at("tuts");
        std::filesystem::create_directories(tutorials);
        tut_folder = tutorials.c_str();
        // The config path is saved byte for byte and then pointed into the test folder, so
        // configuration writes made by the scans land in config.dat there.
        memcpy(savedconfig, sys_configpath, sizeof(savedconfig));
        snprintf(sys_configpath, sizeof(sys_configpath), "%s", dir.at("config.dat").c_str());
        // The post file is written before cfg_settext points cfg_postpath at it; 1 is the expected
        // success result.
        std::ofstream(dir.at("post.txt"), std::ios::binary) << scan_post();
        ASSERT_EQ(cfg_settext(cfg_postpath, dir.at("post.txt").c_str()), 1);
        for (const char *name : scan_postvars)
            ASSERT_GE(var_new(name), 0);
    }
    void TearDown() override
    {
        // Restores in roughly the reverse of SetUp's order.
        tut_freerecords();
        tut_folder = savedfolder;
        memcpy(sys_configpath, savedconfig, sizeof(savedconfig));
        std::copy(savedvars.begin(), savedvars.end(), var_variables);
        var_count = savedcount;
        plat_seamreset();
        workerpool_droplocks();
    }
};

} // namespace

// The drawing is read three times on a thread of its own while the window's
// scan runs again and again beside it; every result, of either, is the one
// each gives alone.
TEST_F(ScanBeside, ADrawingReadOnAWorkerBesideEachScanOfTheWindow)
{
    const std::string file = dir.at("floor.dxf");
    std::ofstream(file, std::ios::binary) << scan_drawing();
    scan_writetutorials(tutorials);
    const std::string obj = scan_obj();
    struct Case {
        const char *what;
        std::function<std::string()> scan;
    };
    const Case cases[] = {
        {"an OBJ model loaded", [&] { return scan_loadmodel(obj); }},
        {"the tutorials reloaded", scan_tutorials},
        {"the post-processor compiled", scan_runpost},
        {"the update reply read", scan_updatereply},
    };
    // The reference read is done alone, before any thread starts; "3:" means one path for each
    // declared layer.
    const std::string drawing = scan_readdrawing(file);
    ASSERT_GT(drawing.size(), 1000u);
    ASSERT_EQ(drawing.substr(0, 2), "3:");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each scan's result when run alone is the reference for its runs beside the worker.
        const std::string alone = c.scan();
        ASSERT_GT(alone.size(), 4u);
        constexpr int reads = 3;
        std::vector<std::string> beside;
        std::atomic<bool> done{false};
        // Only the worker touches beside until the join.
        std::thread worker([&] {
            for (int i = 0; i < reads; i++)
                beside.push_back(scan_readdrawing(file));
            // done is set after the last push, so the loop below runs until all three reads are
            // finished.
            done = true;
        });
        int scans = 0, differ = 0;
        // The do-while runs the scan at least once, even if the worker finishes first; scans
        // counts how many runs overlapped the reads.
        do {
            differ += c.scan() != alone;
            scans++;
        } while (!done.load());
        // The join comes before beside is read, which also orders the worker's writes before the
        // checks.
        worker.join();
        EXPECT_EQ(differ, 0) << "of " << scans << " scans";
        // After the join, beside holds exactly reads entries.
        for (int i = 0; i < reads; i++)
            EXPECT_TRUE(beside[i] == drawing) << "drawing read " << i << " differs";
    }
}
