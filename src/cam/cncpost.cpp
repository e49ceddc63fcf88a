// The post-processor's variables: their names in the fixed order every post
// relies on, registered at start-up; the reads the writer makes of them; and
// the loading of a post, with the checks that it can write a program that
// controllers read.
#include "cam/cncpost.h"

#include "cam/cnc.h"
#include "project/busy.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/script.h"
#include "sys/var.h"

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

const char *const cnc_postvarnames[cnc_postvarcount] = {
    "Version", "FileExtension", "ReadStart", "ReadStop", "UseRelativeCoord", "UseToolChange", "UseSpindle",
    "UseCoolant", "UseComments", "CommentBegin", "CommentEnd", "UseSequenceNums", "SequenceComments",
    "SequencePrefix", "SequenceDigits", "SequenceStart", "SequenceInc", "Delimiter", "EndOfBlock", "UsePlusSign",
    "TwoDigitTool", "Units", "ModalMotion", "ModalCoord", "ModalCenter", "ModalSpeed", "ModalFeed", "SpeedScale",
    "SpeedMin", "SpeedMax", "SpeedDecimals", "SpeedTrailingZeroes", "FeedScale", "FeedMin", "FeedMax",
    "FeedDecimals", "FeedTrailingZeroes", "MotionScaleX", "MotionScaleY", "MotionScaleZ", "MotionDecimals",
    "MotionTrailingZeroes", "ArcFormat", "ArcCenterFormat", "ArcPlaneYZ", "ArcPlaneXZ", "ArcPlaneXY",
    "ArcSignedRadius", "ArcMaxAngle", "CodeRapid", "CodeLinear", "CodeArcCW", "CodeArcCCW", "CodeYZPlane",
    "CodeXZPlane", "CodeXYPlane", "CodeInches", "CodeMetric", "CodeAbsolute", "CodeRelative", "CodeSpindleCW",
    "CodeSpindleCCW", "CodeSpindleOff", "CodeToolChange", "CodeCoolantMist", "CodeCoolantFlood", "CodeCoolantOff",
    "CodeEndProgram", "RegisterX", "RegisterY", "RegisterZ", "RegisterI", "RegisterJ", "RegisterK", "RegisterR",
    "RegisterSpeed", "RegisterFeed", "RegisterTool", "PrefixBlock", "PostfixBlock", "ToolChangeBlock",
    "SpindleCWBlock", "SpindleCCWBlock", "SpindleOffBlock", "CoolantMistBlock", "CoolantFloodBlock",
    "CoolantOffBlock", "RapidBlock", "LinearBlock", "ArcBlock", "CNC_SEQUENCE", "CNC_UNITS", "CNC_DISTANCE",
    "CNC_PLANE", "CNC_TOOL", "CNC_FEED", "CNC_SPEED", "CNC_X", "CNC_Y", "CNC_Z", "CNC_I", "CNC_J", "CNC_K",
    "CNC_R", "CNC_GCODE",
};

int postvars[cnc_postvarcount];

int cnc_init()
{
    cnc_releasebuffer();
    int ok = 1;
    for (int i = 0; i < cnc_postvarcount; i++) {
        postvars[i] = var_new(cnc_postvarnames[i]);
        if (postvars[i] < 0)
            ok = 0;
    }
    return ok;
}

void cnc_empty(int position)
{
    var_setf(postvars[position], "%s", "");
}

// Expands a variable into out; a failed expansion is reported and leaves
// out empty. Numbers named in templates show the coordinates' decimals.
int cnc_expand(int position, char *out, int cap)
{
    sys_debuglog("output var[%d] \"%s\"...", position, cnc_postvarnames[position]);
    if (var_writevalue(postvars[position], cncout.decimals, out, cap))
        return 1;
    sys_error("%s", var_errortext);
    out[0] = 0;
    return 0;
}

void cnc_setnumber(int position, float value)
{
    var_variable &v = cnc_var(position);
    v.type = var_numbers;
    v.count = 1;
    v.numbers[0] = value;
}

// Whether the variable at a position holds a number (the others hold text).
static int cnc_isnumber(int position)
{
    return position == cnc_version || (position >= cnc_userelative && position <= cnc_usecomments) ||
           position == cnc_usesequence || position == cnc_sequencecomments ||
           (position >= cnc_sequencedigits && position <= cnc_sequenceinc) ||
           (position >= cnc_useplus && position <= 48);
}

// The first reason the loaded post cannot write a program controllers
// read, into why; 1 when there is none.
static int cnc_checkpost(char *why, int cap)
{
    for (int i = 0; i < cnc_postvarcount; i++) {
        const var_variable &v = cnc_var(i);
        if (cnc_isnumber(i) && (v.type != var_numbers || v.count < 1 || !std::isfinite(v.numbers[0]))) {
            snprintf(why, cap, "\"%s\" must be a number", cnc_postvarnames[i]);
            return 0;
        }
    }
    static const int required[] = {cnc_rapidblock, cnc_linearblock, cnc_coderapid, cnc_codelinear, cnc_endofblock,
                                   cnc_registerx, cnc_registerx + 1, cnc_registerx + 2, cnc_registerfeed};
    for (int position : required) {
        const var_variable &v = cnc_var(position);
        if (v.type == var_none || (v.type == var_text && v.count == 0)) {
            snprintf(why, cap, "\"%s\" is not set", cnc_postvarnames[position]);
            return 0;
        }
    }
    struct range {
        int position;
        float low, high;
        const char *rule;
    };
    static const range ranges[] = {
        {cnc_units, 0, 1, "must be 0 (inches) or 1 (metric)"},
        {cnc_motiondecimals, 0, 6, "must be 0 to 6"},
        {cnc_feeddecimals, 0, 6, "must be 0 to 6"},
        {cnc_speeddecimals, 0, 6, "must be 0 to 6"},
    };
    for (const range &r : ranges) {
        float value = cnc_num(r.position);
        if (value < r.low || value > r.high || (r.position == cnc_units && value != floorf(value))) {
            snprintf(why, cap, "\"%s\" %s", cnc_postvarnames[r.position], r.rule);
            return 0;
        }
    }
    for (int a = 0; a < 3; a++)
        if (cnc_num(cnc_motionscalex + a) == 0) {
            snprintf(why, cap, "\"%s\" must not be 0", cnc_postvarnames[cnc_motionscalex + a]);
            return 0;
        }
    if (!(cnc_num(cnc_feedmax) > 0) || cnc_num(cnc_feedmax) < cnc_num(cnc_feedmin)) {
        snprintf(why, cap, "\"FeedMax\" must be above 0 and not below \"FeedMin\"");
        return 0;
    }
    if (cnc_num(cnc_usespindle) != 0 && !(cnc_num(cnc_speedmax) > 0)) {
        snprintf(why, cap, "\"SpeedMax\" must be above 0 when \"UseSpindle\" is set");
        return 0;
    }
    // Every template the engine writes expands, without the output hook.
    static const int templates[] = {
        cnc_commentbegin, cnc_commentend, cnc_sequenceprefix, cnc_delimiter, cnc_endofblock, cnc_coderapid,
        cnc_codelinear, cnc_codexyplane, cnc_codeinches, cnc_codemetric, cnc_codeabsolute, cnc_coderelative,
        cnc_registerx, cnc_registerx + 1, cnc_registerx + 2, cnc_registerspeed, cnc_registerfeed, cnc_registertool,
        cnc_prefixblock, cnc_postfixblock, cnc_toolchangeblock, cnc_spindlecwblock, cnc_spindleccwblock,
        cnc_spindleoffblock, cnc_coolantmistblock, cnc_coolantfloodblock, cnc_coolantoffblock, cnc_rapidblock,
        cnc_linearblock};
    void (*hook)(int) = var_expandhook;
    var_expandhook = nullptr;
    char out[cnc_blockmax];
    int ok = 1;
    for (int position : templates)
        if (!var_writevalue(postvars[position], 4, out, sizeof(out))) {
            snprintf(why, cap, "\"%s\" does not expand: %s", cnc_postvarnames[position], var_errortext);
            ok = 0;
            break;
        } else if (position == cnc_endofblock && !strchr(out, '\n')) {
            snprintf(why, cap, "\"EndOfBlock\" must end a line");
            ok = 0;
            break;
        }
    var_expandhook = hook;
    return ok;
}

// The loaded post's feed word limits, for the run-time estimates of
// generators on the workers while the window may load a post: the ceiling
// is 0 until a post has loaded whole, and is published last.
static std::atomic<float> post_feedceiling{0.0f}, post_feedfloor{0.0f}, post_feedscale{0.0f};
static std::atomic<int> post_feedunits{0};

// The configured path of the post last loaded, whether it loaded or not:
// the estimates follow the post the export would use, so a generation
// loads the configured one when it is another. Main thread.
static char post_loadedpath[512];
static bool post_tried = false;

// A failure of a load the user asked for is shown; one made for the
// estimates only is logged, and the export shows it when it is asked for.
static void post_report(bool quiet, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void post_report(bool quiet, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (quiet)
        sys_log("%s", text);
    else
        sys_error("%s", text);
}

static void post_publishfeeds()
{
    post_feedfloor.store(cnc_num(cnc_feedmin), std::memory_order_relaxed);
    post_feedscale.store(cnc_num(cnc_feedscale), std::memory_order_relaxed);
    post_feedunits.store(cnc_int(cnc_units) + 1, std::memory_order_relaxed);
    post_feedceiling.store(cnc_num(cnc_feedmax), std::memory_order_release);
}

static int post_load(bool quiet)
{
    if (cncout.text) {
        post_report(quiet, "cnc_loadpost: a program is being written");
        return 0;
    }
    for (int i = 0; i < cnc_postvarcount; i++) {
        if (postvars[i] < 0 || postvars[i] >= var_count) {
            post_report(quiet, "cnc_loadpost: post-processor variables are not registered");
            return 0;
        }
        if (cnc_isnumber(i))
            cnc_setnumber(i, 0);
        else
            cnc_empty(i);
    }
    post_feedceiling.store(0.0f, std::memory_order_release);
    const char *path = cfg_gettext(cfg_postpath);
    snprintf(post_loadedpath, sizeof(post_loadedpath), "%s", path);
    post_tried = true;
    if (!script_run()) {
        post_report(quiet, "cnc_loadpost: unable to run post-processor\nPost: %.511s", path);
        return 0;
    }
    char why[var_errormax + 128];
    if (!cnc_checkpost(why, sizeof(why))) {
        post_report(quiet, "cnc_loadpost: %s\nPost: %.511s", why, path);
        return 0;
    }
    post_publishfeeds();
    return 1;
}

// The live post and the times made by it are the window's; an export
// writes through the copy it was queued with, so a load beside it would
// change nothing it writes, but would show a post and times that are not
// the ones being written: refused, as the busy table says.
int cnc_loadpost()
{
    if (project_refuse(busy_loadpost, "cnc_loadpost"))
        return 0;
    return post_load(false);
}

int cnc_knowpost()
{
    if (post_tried && strncmp(post_loadedpath, cfg_gettext(cfg_postpath), sizeof(post_loadedpath)) == 0)
        return 0;
    if (project_refuse(busy_loadpost, "cnc_knowpost"))
        return 0;
    // A program being written on this thread through the live table keeps
    // the post it is written through.
    if (cncout.text)
        return 0;
    sys_log("cnc_knowpost: loading the configured post for the run-time estimates");
    post_load(true);
    return 1;
}

// From units to a post's units (1 inches, 2 millimetres both).
static double post_unitfactor(int units, int postunits)
{
    return units == postunits ? 1.0 : units < postunits ? 25.4 : 1.0 / 25.4;
}

float cnc_unitfactor(int units)
{
    return (float)post_unitfactor(units, cnc_int(cnc_units) + 1);
}

float cnc_programfeed(float feed, int units)
{
    const float ceiling = post_feedceiling.load(std::memory_order_acquire);
    if (!(ceiling > 0.0f))
        return feed;
    const double factor = post_unitfactor(units, post_feedunits.load(std::memory_order_relaxed)) *
                          post_feedscale.load(std::memory_order_relaxed);
    if (!(factor > 0.0))
        return feed;
    const double word = std::clamp((double)feed * factor, (double)post_feedfloor.load(std::memory_order_relaxed),
                                   (double)ceiling);
    return (float)(word / factor);
}
