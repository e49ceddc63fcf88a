// The configuration record: the built-in default record (built at compile
// time), the typed accessors, the copies jobs read, loading "config.dat"
// with its version upgrade chain, saving it whole through a temporary file,
// and the reset to defaults.
#include "sys/config.h"

#include "platform/path.h"

#include "sys/file.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>

static_assert(std::endian::native == std::endian::little, "cfg is stored in host byte order");

// The live record: written by the window's thread, read by it and by
// threads outside the job queue. Jobs read copies of it (below).
static uint8_t cfg[cfg_size];
int cfg_updated = 0;

// Text fields, so that loading can terminate every one and cfg_settext knows
// each field's capacity.
struct cfg_textfield {
    int offset;
    int size;
    int count;
};
static constexpr cfg_textfield cfg_texts[] = {
    {cfg_postpath, 512, 1},
    {cfg_projectpath, 512, 1},
    {cfg_toollibpath, 512, 1},
    {cfg_onlinehost, cfg_backupinterval - cfg_onlinehost, 1},
    {cfg_openpath, cfg_openpathend - cfg_openpath, 1},
    {cfg_toolnames, cfg_toolnamesize, cfg_toolcount},
};
static_assert(cfg_postpath + 512 <= cfg_projectpath);
static_assert(cfg_openpathend <= cfg_boostcontrast && cfg_boostcontrast + 4 <= cfg_toollib);
static_assert(cfg_projectpath + 512 <= cfg_toollibpath);
static_assert(cfg_toollibpath + 512 <= cfg_onlinehost);
static_assert(cfg_toolnames + cfg_toolnamesize * cfg_toolcount == cfg_toolvalues);
static_assert(cfg_toolvalues + 7 * 4 * cfg_toolcount == cfg_toollibend);
static_assert(cfg_toollibend - cfg_toollib == 23552);
static_assert(cfg_opvalues + 3 * 4 * cfg_opcount <= cfg_size);
static_assert(cfg_oldtoolvalues + 6 * 128 <= cfg_leftpanelwidth);
static_assert(cfg_oppercent + 4 <= cfg_oldopvalues);

using cfg_record = std::array<uint8_t, cfg_size>;

static constexpr void rec_puti(cfg_record &r, int offset, int32_t value)
{
    uint32_t u = (uint32_t)value;
    for (int i = 0; i < 4; i++)
        r[offset + i] = (uint8_t)(u >> (8 * i));
}

static constexpr void rec_putf(cfg_record &r, int offset, float value)
{
    rec_puti(r, offset, std::bit_cast<int32_t>(value));
}

static constexpr void rec_putcolor(cfg_record &r, int offset, float red, float green, float blue)
{
    rec_putf(r, offset, red);
    rec_putf(r, offset + 4, green);
    rec_putf(r, offset + 8, blue);
}

static constexpr void rec_puttext(cfg_record &r, int offset, const char *text)
{
    for (int i = 0; text[i]; i++)
        r[offset + i] = (uint8_t)text[i];
}

static constexpr void config_defaultview(cfg_record &r)
{
    rec_putf(r, cfg_fov, 45.0f);
    rec_putf(r, cfg_nearfactor, 0.05f);
    rec_putf(r, cfg_farfactor, 24.0f);
    rec_putcolor(r, cfg_backgroundcolor2, 0.921569f, 0.921569f, 0.921569f);
    rec_putcolor(r, cfg_backgroundcolor1, 0.533333f, 0.686275f, 0.941176f);
    rec_putcolor(r, cfg_viewcolor1, 0.784314f, 0.627451f, 0.470588f);
    rec_putcolor(r, cfg_viewcolor2, 0.392157f, 0.313726f, 0.235294f);
    rec_putcolor(r, cfg_viewcolor3, 0.862745f, 0.862745f, 0.862745f);
    rec_putcolor(r, cfg_viewcolor4, 0.470588f, 0.470588f, 0.470588f);
    rec_putcolor(r, cfg_viewcolor5, 1.0f, 0.0f, 0.0f);
    rec_putcolor(r, cfg_viewcolor6, 0.0f, 0.0f, 1.0f);
    rec_putcolor(r, cfg_viewcolor7, 0.0f, 0.588235f, 0.0f);
    rec_putcolor(r, cfg_viewcolor8, 0.196078f, 0.196078f, 0.196078f);
    rec_putcolor(r, cfg_appearcolor1, 0.980392f, 0.980392f, 0.784314f);
    rec_putcolor(r, cfg_appearcolor2, 0.588235f, 0.470588f, 0.196078f);
    rec_puti(r, cfg_antialiasing, 1);
    rec_puti(r, cfg_gpuviewbuffering, 1);
    rec_puti(r, cfg_showgrid, 1);
    rec_putf(r, cfg_canvascurve, 0.5f);
    rec_putf(r, cfg_simcurve, 0.5f);
    rec_puti(r, cfg_simdrawtool, 1);
    rec_putf(r, cfg_simspeed, 0.5f);
    rec_puti(r, cfg_autounhide, 1);
    rec_putf(r, cfg_selectopacity, 1.0f);
    rec_puti(r, cfg_selectsolid, 1);
    rec_putf(r, cfg_selectzrange, 0.1f);
    rec_putf(r, cfg_brushsize, 0.1f);
    rec_putf(r, cfg_brushvalue, 0.1f);
    rec_putf(r, cfg_brushresolution, 1.0f);
    rec_putf(r, cfg_lightyaw, -60.0f);
    rec_putf(r, cfg_lightpitch, 30.0f);
    rec_putf(r, cfg_gloss, 0.5f);
    rec_putf(r, cfg_shadecontrast, 1.0f);
    rec_putf(r, cfg_boundarythickness, 1.5f);
    rec_putf(r, cfg_pathsthickness, 1.5f);
    rec_putf(r, cfg_gridthickness, 1.5f);
    rec_puti(r, cfg_texturefilter, 1);
}

static constexpr void config_defaultgui(cfg_record &r)
{
    rec_puti(r, cfg_windowx, 20);
    rec_puti(r, cfg_windowy, 20);
    rec_puti(r, cfg_windowwidth, 800);
    rec_puti(r, cfg_windowheight, 600);
    rec_puti(r, cfg_windowmaximised, 1);
    rec_putcolor(r, cfg_guitextcolour, 0.313726f, 0.392157f, 0.54902f);
    rec_putcolor(r, cfg_guihitextcolour, 0.392157f, 0.54902f, 0.862745f);
    rec_putcolor(r, cfg_guiwidgetcolour, 0.901961f, 0.921569f, 0.960784f);
    rec_putcolor(r, cfg_guipanelcolour, 0.960784f, 0.972549f, 0.980392f);
    rec_putf(r, cfg_guipanelalpha, 0.985f);
    rec_putf(r, cfg_guishadestep, 0.05f);
    rec_puti(r, cfg_guispacing, 1);
    rec_puti(r, cfg_guipadding, 2);
    rec_puti(r, cfg_guifont, 6);
    rec_puti(r, cfg_leftpanelwidth, 280);
    rec_puti(r, cfg_rightpanelwidth, 360);
    rec_putf(r, cfg_cpubudget, 0.5f);
    rec_puti(r, cfg_framerate, 60);
    rec_putf(r, cfg_charmapsize, 64.0f);
    rec_puti(r, cfg_themefont, 1);
}

static constexpr void config_defaultproject(cfg_record &r)
{
    rec_putf(r, cfg_gridmajoralpha, 1.0f);
    rec_putf(r, cfg_gridminoralpha, 0.25f);
    rec_putf(r, cfg_gridsubdiv, 0.25f);
    rec_putf(r, cfg_pathsimplify, 0.1f);
    rec_putf(r, cfg_pathminlength, 0.001f);
    rec_putf(r, cfg_pathmaxlength, 0.25f);
    rec_putcolor(r, cfg_canvassize, 12.0f, 12.0f, 0.5f);
    rec_puti(r, cfg_simresolution, 1024);
    rec_putf(r, cfg_simgeometry, 0.5f);
    rec_puti(r, cfg_units, 1);
    rec_putf(r, cfg_canvasquality, 1.0f);
    rec_putf(r, cfg_canvasgeometry, 0.5f);
    rec_putf(r, cfg_backupinterval, 100.0f);
    rec_puti(r, cfg_autobackup, 1);
    rec_puti(r, cfg_ppi, 120);
    rec_puti(r, cfg_undomemory, 256);
    rec_puti(r, cfg_projunits, 1);
    rec_puti(r, cfg_svgdpi, 128);
    rec_putf(r, cfg_traceerror, 0.5f);
    rec_puti(r, cfg_genrastersmooth, 1);
    rec_putf(r, cfg_geometryscale, 1.0f);
    // Loaded media fill the canvas; SVG files are read in canvas pixels
    // (cfg_physicalsvgunits 0) and the open dialogs start without a file.
    rec_puti(r, cfg_fittocanvas, 1);
    rec_puti(r, cfg_supersampling, 2);
}

static constexpr char config_inchpost[] = "posts\\GRBL (Inches).txt";
static constexpr char config_metricpost[] = "posts\\GRBL (mm).txt";

const char *config_defaultpost(int32_t projunits)
{
    return projunits == 2 ? config_metricpost : config_inchpost;
}

void config_followunits(int32_t oldunits, int32_t newunits)
{
    if (strcmp(cfg_gettext(cfg_postpath), config_defaultpost(oldunits)) == 0)
        cfg_settext(cfg_postpath, config_defaultpost(newunits));
}

static constexpr void config_defaultcam(cfg_record &r)
{
    rec_puttext(r, cfg_postpath, config_inchpost);
    rec_puttext(r, cfg_onlinehost, "library.kerfmill.net");
    rec_putf(r, cfg_rapidfeed, 100.0f);
    rec_putf(r, cfg_rapidaccel, 25.0f);
    rec_putf(r, cfg_trochoidstep, 10.0f);
    rec_puti(r, cfg_exportmode, 1);
    rec_puti(r, cfg_exportrepeatx, 1);
    rec_puti(r, cfg_exportrepeaty, 1);
    // A new user's first operation must generate in either unit: a feed of
    // 0 is refused by every generator, and a stepover of 25 percent of the
    // tool's diameter fits any tool. The maximum depth is cut to the canvas
    // depth when an operation is made.
    rec_puti(r, cfg_opfeed, 40);
    rec_puti(r, cfg_opengagefeed, 20);
    rec_puti(r, cfg_opspeed, 12000);
    rec_putf(r, cfg_opdoc, 0.125f);
    rec_putf(r, cfg_opstep, 25.0f);
    rec_puti(r, cfg_oppercent, 1);
    rec_putf(r, cfg_opsafe, 0.1f);
    rec_putf(r, cfg_opmaxdepth, 1000.0f);
    // Every library entry is named "None"; the second value array starts at
    // 2, the others at 0.
    for (int i = 0; i < cfg_toolcount; i++) {
        rec_puttext(r, cfg_toolnames + i * cfg_toolnamesize, "None");
        rec_puti(r, cfg_toolvalues + 1024 + 4 * i, 2);
    }
}

static constexpr cfg_record config_build()
{
    cfg_record r{};
    rec_puti(r, cfg_magic, (int32_t)cfg_magicvalue);
    rec_puti(r, cfg_declinedmajor, cfg_version / 100);
    rec_puti(r, cfg_declinedminor, cfg_version % 100);
    rec_puti(r, cfg_gpuconvo, 1);
    rec_puti(r, cfg_versionmajor, cfg_version / 100);
    rec_puti(r, cfg_versionminor, cfg_version % 100);
    config_defaultgui(r);
    config_defaultview(r);
    config_defaultproject(r);
    config_defaultcam(r);
    return r;
}

static constexpr cfg_record config_builtin = config_build();
const uint8_t *const cfg_defaults = config_builtin.data();

static int32_t rec_geti(const uint8_t *rec, int offset)
{
    int32_t v;
    memcpy(&v, rec + offset, sizeof(v));
    return v;
}

static float rec_getf(const uint8_t *rec, int offset)
{
    float v;
    memcpy(&v, rec + offset, sizeof(v));
    return v;
}

// ---------------------------------------------------------------- job copies

struct cfg_copy {
    uint8_t bytes[cfg_size];
};

// The record the calling thread reads: within a job its copy, kept alive by
// config_held; elsewhere null, the live record. A plain pointer beside the
// owner keeps every read a single thread-local load.
static thread_local const uint8_t *config_reading = nullptr;
static thread_local cfg_jobcopy config_held;

// The last copy taken outside a job, handed to every job queued while the
// record still equals it: a frame that queues a dozen band jobs makes one.
static std::mutex config_copylock;
static cfg_jobcopy config_lastcopy;

cfg_jobcopy config_takecopy()
{
    if (config_reading)
        return config_held;
    std::lock_guard<std::mutex> hold(config_copylock);
    if (!config_lastcopy || memcmp(config_lastcopy->bytes, cfg, cfg_size) != 0) {
        auto copy = std::make_shared<cfg_copy>();
        memcpy(copy->bytes, cfg, cfg_size);
        config_lastcopy = std::move(copy);
    }
    return config_lastcopy;
}

void config_usecopy(cfg_jobcopy copy)
{
    config_held = std::move(copy);
    config_reading = config_held ? config_held->bytes : nullptr;
}

static const uint8_t *config_record()
{
    return config_reading ? config_reading : cfg;
}

// A write reaches the live record only from outside a job.
static bool config_writable(const char *caller, int offset)
{
    if (!config_reading)
        return true;
    sys_log("%s: field %d not written: a job reads the configuration it was queued with", caller, offset);
    return false;
}

// ---------------------------------------------------------------- accessors

int32_t cfg_geti(int offset)
{
    return rec_geti(config_record(), offset);
}

void cfg_seti(int offset, int32_t value)
{
    if (config_writable("cfg_seti", offset))
        memcpy(cfg + offset, &value, sizeof(value));
}

float cfg_getf(int offset)
{
    return rec_getf(config_record(), offset);
}

void cfg_setf(int offset, float value)
{
    if (config_writable("cfg_setf", offset))
        memcpy(cfg + offset, &value, sizeof(value));
}

const char *cfg_gettext(int offset)
{
    return (const char *)config_record() + offset;
}

static bool config_span(const char *caller, int offset, int size)
{
    if (offset >= 0 && size >= 0 && offset <= cfg_size - size)
        return true;
    sys_log("%s: %d bytes at %d are outside the record", caller, size, offset);
    return false;
}

// An empty span copies nothing and may come without a buffer.
int cfg_getbytes(int offset, void *bytes, int size)
{
    if (!config_span("cfg_getbytes", offset, size))
        return 0;
    if (size > 0)
        memcpy(bytes, config_record() + offset, (size_t)size);
    return 1;
}

int cfg_setbytes(int offset, const void *bytes, int size)
{
    if (!config_span("cfg_setbytes", offset, size) || !config_writable("cfg_setbytes", offset))
        return 0;
    if (size > 0)
        memcpy(cfg + offset, bytes, (size_t)size);
    return 1;
}

// The capacity of the text field starting at offset, or 0 when no text
// field starts there.
static int config_textsize(int offset)
{
    for (const cfg_textfield &t : cfg_texts) {
        int rel = offset - t.offset;
        if (rel >= 0 && rel < t.size * t.count && rel % t.size == 0)
            return t.size;
    }
    return 0;
}

int cfg_settext(int offset, const char *text)
{
    if (!config_writable("cfg_settext", offset))
        return 0;
    int size = config_textsize(offset);
    if (!size) {
        sys_log("cfg_settext: no text field at %d", offset);
        return 0;
    }
    size_t len = strlen(text);
    if (len >= (size_t)size) {
        sys_log("cfg_settext: %d characters do not fit field %d", (int)len, offset);
        return 0;
    }
    memset(cfg + offset, 0, (size_t)size);
    memcpy(cfg + offset, text, len);
    return 1;
}

// A file may hold texts without a terminator: cut each at its field's end.
static void config_terminatetexts()
{
    for (const cfg_textfield &t : cfg_texts)
        for (int i = 0; i < t.count; i++)
            cfg[t.offset + (i + 1) * t.size - 1] = 0;
}

static void config_resetbytes(int from, int to)
{
    memcpy(cfg + from, cfg_defaults + from, (size_t)(to - from + 1));
}

// Up to 1.50: interface and canvas values return to their defaults and the
// path length limits are held in project units.
static void config_upgrade150()
{
    const int ranges[][2] = {{76, 95}, {5316, 5319}, {5268, 5275}, {348, 355}, {232, 247},
                             {248, 251}, {276, 279}, {5360, 5363}, {724, 731}};
    for (const auto &r : ranges)
        config_resetbytes(r[0], r[1]);
    if (cfg_geti(cfg_guifont) == 1)
        cfg_seti(cfg_guifont, 6);
    float scale = cfg_geti(cfg_projunits) == 2 ? 25.4f : 1.0f;
    cfg_setf(cfg_pathminlength, rec_getf(cfg_defaults, cfg_pathminlength) * scale);
    cfg_setf(cfg_pathmaxlength, rec_getf(cfg_defaults, cfg_pathmaxlength) * scale);
}

// Up to 1.79 the tool library had 32 entries in a different place.
static void config_upgradetoollib()
{
    sys_log("v1.80 reformatting tool lib...");
    const int targets[6] = {22464, 24512, 25536, 26560, 27584, 28608};
    for (int i = 0; i < 32; i++) {
        memcpy(cfg + cfg_toolnames + cfg_toolnamesize * i, cfg + cfg_oldtoolnames + 64 * i, 64);
        for (int k = 0; k < 6; k++)
            memcpy(cfg + targets[k] + 4 * i, cfg + cfg_oldtoolvalues + 128 * k + 4 * i, 4);
    }
}

// Up to 1.83 each operation-value array held 16 entries.
static void config_upgradeopvalues()
{
    sys_log("updating config op aux values...");
    for (int k = 0; k < 3; k++)
        memcpy(cfg + cfg_opvalues + 4 * cfg_opcount * k, cfg + cfg_oldopvalues + 64 * k, 64);
}

// Brings a record of version loaded (below cfg_version) up to date; each
// step applies to every version up to its bound.
static void config_upgrade(int loaded)
{
    sys_log("configuring for v%s...", "1.86b");
    cfg_seti(cfg_value2428, 0);
    config_resetbytes(cfg_backupinterval, cfg_backupinterval + 3);
    // Older versions never wrote these bytes: what a file holds there is no host.
    config_resetbytes(cfg_onlinehost, cfg_backupinterval - 1);
    config_resetbytes(cfg_ownerid, cfg_ownerid + 3);
    cfg_seti(cfg_versionmajor, cfg_version / 100);
    cfg_seti(cfg_versionminor, cfg_version % 100);
    if (loaded <= 150)
        config_upgrade150();
    if (loaded <= 153)
        cfg_setf(cfg_rapidfeed, (float)cfg_geti(cfg_rapidfeed));
    if (loaded <= 161)
        config_resetbytes(cfg_nearfactor, cfg_farfactor + 3);
    if (loaded <= 163)
        config_resetbytes(cfg_guipanelalpha, cfg_guipanelalpha + 3);
    if (loaded <= 168) {
        uint8_t colour[12];
        memcpy(colour, cfg + cfg_viewcolor3, 12);
        memcpy(cfg + cfg_viewcolor3, cfg + cfg_viewcolor4, 12);
        memcpy(cfg + cfg_viewcolor4, colour, 12);
    }
    if (loaded <= 178)
        cfg_seti(cfg_value2432, 0);
    if (loaded <= 179)
        config_upgradetoollib();
    if (loaded <= 183)
        config_upgradeopvalues();
    cfg_updated = 1;
}

// Logs what the file holds and takes it over cfg when its magic is right.
// The file is laid over the defaults first, so a short file reads as the
// defaults beyond its end and no field is read past the buffer.
static void config_take(const uint8_t *file, int32_t size)
{
    uint8_t rec[cfg_size];
    int32_t used = size < cfg_size ? size : cfg_size;
    memcpy(rec, cfg_defaults, cfg_size);
    memcpy(rec, file, (size_t)used);
    sys_log(" magic: %08X / version: %02d.%02d", (uint32_t)rec_geti(rec, cfg_magic),
            rec_geti(rec, cfg_versionmajor), rec_geti(rec, cfg_versionminor));
    sys_log(" size: %.3f %.3f %.3f / origin: %.3f %.3f %.3f", rec_getf(rec, cfg_canvassize),
            rec_getf(rec, cfg_canvassize + 4), rec_getf(rec, cfg_canvassize + 8),
            rec_getf(rec, cfg_canvasorigin), rec_getf(rec, cfg_canvasorigin + 4),
            rec_getf(rec, cfg_canvasorigin + 8));
    sys_log(" units:%d / ppi: %d / quality: %.3f", rec_geti(rec, cfg_units), rec_geti(rec, cfg_ppi),
            rec_getf(rec, cfg_canvasquality));
    sys_log(" path minlen:%f maxlen:%f", rec_getf(rec, cfg_pathminlength), rec_getf(rec, cfg_pathmaxlength));
    // Fewer than four bytes hold no magic at all.
    if (used < 4 || (uint32_t)rec_geti(rec, cfg_magic) != cfg_magicvalue) {
        sys_error("invalid user configuration version, using defaults");
        return;
    }
    memcpy(cfg, rec, cfg_size);
}

// The ranges of the record's numbers. A file is taken whole once its magic
// is right, so a damaged or hand-edited one can hold anything: a window
// larger than the system opens, a NaN that start-up turns into an integer,
// a zero that makes a projection or a grid of no size. A number outside its
// range (a float that is not finite among them) takes its default and is
// logged, and the program starts. The ranges are what the settings offer,
// widened where older versions or the window itself wrote other values.
struct cfg_range {
    int offset;
    int count; // consecutive fields of 4 bytes: 3 for a colour
    bool isfloat;
    double low, high;
    const char *name;
};
constexpr double cfg_huge = 1e9; // far beyond any size, feed or length the program makes
static constexpr cfg_range cfg_ranges[] = {
    {cfg_windowx, 2, false, -16384, 16384, "window position"},
    // The system opens no window wider or taller than 16384 pixels.
    {cfg_windowwidth, 2, false, 1, 16384, "window size"},
    {cfg_windowmaximised, 1, false, 0, 1, "window maximised"},
    {cfg_guitextcolour, 12, true, 0, 1, "interface colours"},
    {cfg_guipanelalpha, 1, true, 0, 1, "panel opacity"},
    {cfg_guishadestep, 1, true, 0, 1, "shade step"},
    {cfg_guispacing, 3, false, 0, 64, "widget spacing"},
    {cfg_guifont, 1, false, 0, 255, "interface font"},
    {cfg_fov, 1, true, 1, 179, "perspective fov"},
    {cfg_nearfactor, 2, true, 1e-6, cfg_huge, "projection factors"},
    {cfg_backgroundcolor2, 30, true, 0, 1, "view colours"},
    {cfg_gridmajoralpha, 2, true, 0, 1, "grid opacity"},
    {cfg_gridsubdiv, 1, true, 1e-6, cfg_huge, "grid subdivision"},
    {cfg_geometryscale, 1, true, 1e-6, cfg_huge, "geometry scale"},
    {cfg_pathsimplify, 1, true, 0, 1, "toolpath simplify"},
    {cfg_pathminlength, 2, true, 0, cfg_huge, "segment lengths"},
    {cfg_canvassize, 3, true, 1e-6, cfg_huge, "canvas size"},
    {cfg_canvasorigin, 3, true, -cfg_huge, cfg_huge, "canvas origin"},
    {cfg_simresolution, 1, false, 16, 16384, "simulation resolution"},
    {cfg_simgeometry, 1, true, 0, 1, "simulation geometry"},
    {cfg_opstock, 6, true, -cfg_huge, cfg_huge, "operation values"},
    {cfg_units, 1, false, 0, 2, "units"},
    {cfg_canvasquality, 1, true, 0.01, 16, "canvas quality"},
    {cfg_canvasgeometry, 1, true, 0, 1, "canvas geometry"},
    {cfg_backupinterval, 1, true, 0, cfg_huge, "backup interval"},
    {cfg_ppi, 1, false, 1, 100000, "pixels per inch"},
    {cfg_leftpanelwidth, 2, false, 0, 16384, "panel widths"},
    {cfg_charmapsize, 1, true, 1, 1024, "charmap size"},
    {cfg_supersampling, 1, false, 1, 9, "model supersampling"},
    {cfg_undomemory, 1, false, 0, 65536, "undo memory"},
    {cfg_simspeed, 1, true, 0, 1, "simulation speed"},
    {cfg_cpubudget, 1, true, 0.01, 1, "cpu budget"},
    {cfg_framerate, 1, false, 1, 1000, "framerate"},
    {cfg_projunits, 1, false, 0, 2, "project units"},
    {cfg_rapidfeed, 1, true, 1e-6, cfg_huge, "rapid speed"},
    {cfg_svgdpi, 1, false, 1, 100000, "svg resolution"},
    {cfg_canvascurve, 2, true, 0, 1, "colour curves"},
    {cfg_rapidaccel, 1, true, 1e-6, cfg_huge, "rapid acceleration"},
    {cfg_brushsize, 1, true, 0, cfg_huge, "brush size"},
    {cfg_brushvalue, 2, true, 0, 1, "brush value and profile"},
    {cfg_brushinnerradius, 2, true, -1, 1, "brush radii"},
    {cfg_trochoidstep, 1, true, 0.01, 90, "trochoidal angle step"},
    {cfg_brushsizedecay, 3, true, 0, 1, "brush decay and momentum"},
    {cfg_brushresolution, 1, true, 0.01, 1, "brush resolution"},
    {cfg_selectmode, 1, false, 0, 3, "selection mode"},
    {cfg_selectzrange, 1, true, 0, 1, "selection z-range"},
    {cfg_selectopacity, 1, true, 0, 1, "selection opacity"},
    {cfg_lightyaw, 2, true, -360, 360, "light direction"},
    {cfg_dxftolerance, 2, true, 0, 1, "dxf tolerance and auto-join"},
    {cfg_tracezplane, 2, true, -cfg_huge, cfg_huge, "trace plane and offset"},
    {cfg_traceerror, 1, true, 0, 1, "trace error threshold"},
    {cfg_toolpathocclusion, 1, false, 0, 2, "toolpath occlusion"},
    {cfg_exportmode, 1, false, 1, 3, "export mode"},
    {cfg_exportrepeatx, 2, false, 1, 10, "export repetitions"},
    {cfg_exportspacingx, 2, true, -cfg_huge, cfg_huge, "export spacing"},
    {cfg_gloss, 1, true, 0, 1, "shade glossiness"},
    {cfg_shadecontrast, 1, true, 0, 2, "shade contrast"},
    {cfg_boundarythickness, 3, true, 0.1, 64, "line thicknesses"},
    {cfg_tooldeftotal, 20, true, -cfg_huge, cfg_huge, "tool defaults"},
    {cfg_appearcolor1, 6, true, 0, 1, "appearance colours"},
};

// Each number of the record within its range, else its default (logged).
static void config_checkranges()
{
    for (const cfg_range &r : cfg_ranges)
        for (int i = 0; i < r.count; i++) {
            const int at = r.offset + 4 * i;
            const double value = r.isfloat ? (double)cfg_getf(at) : (double)cfg_geti(at);
            if (value >= r.low && value <= r.high)
                continue;
            memcpy(cfg + at, cfg_defaults + at, 4);
            const double def = r.isfloat ? (double)cfg_getf(at) : (double)cfg_geti(at);
            sys_log("config_init: %s (field %d) of %g is outside %g..%g, using the default %g", r.name, at, value,
                    r.low, r.high, def);
        }
}

// The record's version as one number; a corrupt file's huge fields clamp
// instead of overflowing.
static int config_loadedversion()
{
    int64_t v = (int64_t)cfg_geti(cfg_versionmajor) * 100 + cfg_geti(cfg_versionminor);
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int)v;
}

// Set once the user has been told that a folder holds the configuration's
// name; a new run (config_init) tells again.
static int config_foldertold = 0;

void config_init()
{
    sys_log("config_init: default version #%d", cfg_version);
    config_foldertold = 0;
    memcpy(cfg, cfg_defaults, cfg_size);
    cfg_updated = 0;
    int32_t size = 0;
    uint8_t *file = (uint8_t *)file_load(sys_configpath, &size, 0, cfg_maxfilebytes);
    if (file) {
        config_take(file, size);
        sys_free(file);
        int loaded = config_loadedversion();
        sys_log("...loaded config version #%d", loaded);
        if (loaded < cfg_version)
            config_upgrade(loaded);
        config_terminatetexts();
        config_checkranges();
        // A metric user's file from before the post followed the units.
        config_followunits(1, cfg_geti(cfg_projunits));
        // A loaded file turns the debug log on so start-up is logged in
        // detail; start-up turns it off again when it is done.
        cfg_seti(cfg_debuginfo, 1);
    }
    sys_log("");
}

// Writes the record through a new file renamed over the configuration
// file: a failed write leaves the old file intact, and a link left at
// either name is replaced, never written through. tell: a failure is an
// error with its box; else only logged.
static int config_write(bool tell)
{
    if (config_reading) {
        sys_log("config_save: not from a job, which reads a copy of the record");
        return 0;
    }
    const double kb = cfg_size / 1024.0;
    // A folder at the name, or at the name of the temporary file the save
    // writes first, stops every save until someone moves it: one box says
    // so and where, the saves after it in the run only log their refusal.
    char temp[sys_maxpath];
    const bool tempname = file_temppath(sys_configpath, temp, sizeof(temp));
    const char *folder = plat_isfolder(sys_configpath)        ? sys_configpath
                         : tempname && plat_isfolder(temp) ? temp
                                                            : nullptr;
    if (folder) {
        if (tell && !config_foldertold) {
            sys_error("Settings cannot be kept: \"%s\" is a folder, where the configuration file %s. Move or "
                      "remove that folder to keep your settings.",
                      folder, folder == sys_configpath ? "belongs" : "is written first");
            config_foldertold = 1;
        } else {
            sys_log("config_save: \"%s\" is a folder, settings not saved", folder);
        }
        return 0;
    }
    if (!file_writeall(sys_configpath, cfg, cfg_size)) {
        if (tell)
            sys_error("failed writing configuration to \"%s\"", sys_configpath);
        else
            sys_log("config_save: failed writing configuration to \"%s\"", sys_configpath);
        return 0;
    }
    sys_log("...saved configuration (%.2fkb)", kb);
    return 1;
}

int config_save()
{
    return config_write(true);
}

int config_savequietly()
{
    return config_write(false);
}

void config_default()
{
    if (config_reading) {
        sys_log("config_default: not from a job, which reads a copy of the record");
        return;
    }
    int32_t terms = cfg_geti(cfg_termsaccepted);
    int32_t units = cfg_geti(cfg_units);
    float gridsubdiv = cfg_getf(cfg_gridsubdiv);
    int32_t projunits = cfg_geti(cfg_projunits);
    uint8_t toollib[cfg_toollibend - cfg_toollib];
    memcpy(toollib, cfg + cfg_toollib, sizeof(toollib));
    sys_log("GRIDSUBDIV:%f PROJUNITS:%d UNITS:%d", gridsubdiv, projunits, units);
    memcpy(cfg, cfg_defaults, cfg_size);
    cfg_seti(cfg_termsaccepted, terms);
    cfg_seti(cfg_units, units);
    cfg_setf(cfg_gridsubdiv, gridsubdiv);
    cfg_seti(cfg_projunits, projunits);
    cfg_settext(cfg_postpath, config_defaultpost(projunits));
    memcpy(cfg + cfg_toollib, toollib, sizeof(toollib));
    sys_status("...defaulted configuration");
    config_save();
}
