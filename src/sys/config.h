// The configuration record: one fixed 30,432-byte little-endian record that
// every subsystem reads and writes through typed accessors at the fixed
// offsets named below. The file "config.dat" is the raw record; config_init
// loads and upgrades it, config_save writes it back whole. The record itself
// is config.cpp's alone: a job reads, through the same accessors, the copy
// taken when it was queued, never the record the window goes on writing.
#pragma once
#include <cstdint>
#include <memory>

constexpr int cfg_size = 30432;
// Longer files are cut to the record, but one this much longer is not a
// configuration file and is not read at all.
constexpr int32_t cfg_maxfilebytes = 1048576;
constexpr uint32_t cfg_magicvalue = 0x5A17C3E9;
constexpr int cfg_version = 186; // 100 x major + minor of this program
constexpr int cfg_toolcount = 256;   // entries of the tool library
constexpr int cfg_toolnamesize = 64; // bytes of one tool-library name
constexpr int cfg_opcount = 64;      // entries of each operation-value array

// Field offsets. Integers are i32 and floats f32 unless noted; a colour is
// three f32 (red, green, blue). Fields named after their offset belong to a
// subsystem that gives them their meaning; the record only keeps them.
enum cfg_field : int {
    cfg_magic = 0,                // u32
    cfg_termsaccepted = 4,
    cfg_windowx = 8,
    cfg_windowy = 12,
    cfg_windowwidth = 16,
    cfg_windowheight = 20,
    cfg_windowmaximised = 24,
    cfg_guitextcolour = 28,       // GUI style: primary font colour
    cfg_guihitextcolour = 40,     // secondary font colour
    cfg_guiwidgetcolour = 52,     // foreground UI colour; 52..75 offered to the colour picker
    cfg_guipanelcolour = 64,      // background UI colour
    cfg_guipanelalpha = 76,       // f32, opacity of widget boxes
    cfg_guishadestep = 80,        // f32, hot, pressed and rim shades
    cfg_guispacing = 84,          // pixels between widget boxes
    cfg_guipadding = 88,          // pixels from a box to its text
    cfg_guiborderwidth = 92,      // pixels of a framed box's rim
    cfg_guifont = 96,             // data-font index of the UI font
    cfg_guishowinputs = 100,      // "Show Keyboard/Mouse Inputs"
    cfg_fov = 104,                // "Perspective FOV", degrees
    cfg_nearfactor = 108,
    cfg_farfactor = 112,
    cfg_perspective = 116,
    cfg_swapcamerabuttons = 120,
    cfg_backgroundcolor2 = 124,   // gradient colour at parameter 1
    cfg_backgroundcolor1 = 136,   // gradient colour at parameter 0
    cfg_viewcolor1 = 148,         // eight view and canvas colours, 12 bytes apart
    cfg_viewcolor2 = 160,
    cfg_viewcolor3 = 172,
    cfg_viewcolor4 = 184,
    cfg_viewcolor5 = 196,
    cfg_viewcolor6 = 208,
    cfg_viewcolor7 = 220,
    cfg_viewcolor8 = 232,
    cfg_gridmajoralpha = 244,     // f32, opacity of the grid's whole-unit lines
    cfg_gridminoralpha = 248,     // f32, opacity of its subdivision lines
    cfg_gridsubdiv = 252,         // f32
    cfg_geometryscale = 256,      // f32, the last factor of "Scale by Geometry"
    cfg_pathsimplify = 276,       // f32, simplification of generated cut lines
    cfg_pathminlength = 280,      // f32
    cfg_pathmaxlength = 284,      // f32
    cfg_canvassize = 296,         // 3 x f32, project units
    cfg_canvasorigin = 308,       // 3 x f32
    cfg_simresolution = 348,      // simulation depth-map: about n x n pixels
    cfg_simgeometry = 352,        // f32 0..1, slice detail of the simulated stock
    // The operation editor's remembered common values, written by Apply and
    // read by New Operation.
    cfg_oplasttype = 360,         // the last applied operation type
    cfg_opcoolant = 364,
    cfg_optool = 368,             // project tool number 1..10
    cfg_opengagefeed = 372,
    cfg_opfeed = 376,
    cfg_opspeed = 380,
    cfg_opdir = 384,
    cfg_opstock = 388,            // f32, project units
    cfg_opstep = 392,             // f32, project units or percent
    cfg_opdoc = 396,              // f32, depth of cut
    cfg_opmaxdepth = 400,         // f32
    cfg_opmindepth = 404,         // f32
    cfg_opsafe = 408,             // f32, safe height
    cfg_oprest = 412,             // the five remembered switches, 0 or 1
    cfg_opsort = 416,
    cfg_oplink = 420,
    cfg_opedges = 424,
    cfg_oppercent = 428,
    cfg_oldopvalues = 512,        // 3 x 16 i32, before 1.84
    cfg_units = 704,
    cfg_antialiasing = 708,
    cfg_canvasquality = 724,      // f32
    cfg_canvasgeometry = 728,     // f32 0..1, detail of the canvas surface's slice stacks
    cfg_declinedmajor = 732,      // version remembered by the update check
    cfg_declinedminor = 736,
    cfg_gpuconvo = 740,
    cfg_debuginfo = 752,
    cfg_postpath = 768,           // text
    cfg_projectpath = 1280,       // text
    cfg_toollibpath = 1792,       // text, the last tool-library file
    cfg_onlinehost = 2304,        // text, host[:port] of the online services; empty: the built-in one
    cfg_backupinterval = 2376,    // f32, least seconds between two automatic backups
    cfg_autobackup = 2380,
    cfg_ownerid = 2384,           // u32, the user's content-library owner id; 0 until first drawn
    cfg_versionmajor = 2392,
    cfg_versionminor = 2396,
    cfg_ppi = 2400,
    cfg_snaptogrid = 2412,
    cfg_viewmode2d = 2420,
    cfg_value2428 = 2428,
    cfg_value2432 = 2432,
    cfg_gpuviewbuffering = 2436,
    cfg_oldtoolnames = 2440,      // 32 x char[64], before 1.80
    cfg_oldtoolvalues = 4488,     // 6 x 32 f32, before 1.80
    cfg_leftpanelwidth = 5268,
    cfg_rightpanelwidth = 5272,
    // Settings without a place in older records, in bytes those leave unused.
    cfg_charmapsize = 5276,       // f32 points, glyph size of the Character Map
    cfg_extendview = 5280,        // "Extend View Area": side panels without bottom margins
    cfg_texturefilter = 5284,     // "Texture Filtering" of layer and simulation textures
    cfg_canvasautoapply = 5288,   // "Canvas Auto-Apply"
    cfg_supersampling = 5292,     // model-layer supersampling, 1..9
    cfg_themefont = 5296,         // "Apply Theme Font"
    cfg_themecanvas = 5300,       // "Apply Theme Canvas/Sim Colors"
    cfg_showgrid = 5308,
    cfg_undomemory = 5312,        // megabytes of the undo/redo ring
    cfg_value5316 = 5316,
    cfg_genrastersuper = 5320,    // "Super Quality" of Shapes From Paths and Stroke Paths
    cfg_genrastersmooth = 5324,   // 0 while "Crease Inside-Corners" is on
    cfg_genrasterexterior = 5328, // "Shape Exterior"
    cfg_brushfullupdate = 5332,   // brush strokes recompose the whole canvas, not the touched rectangle
    cfg_simspeed = 5336,          // f32 0.01..1, the simulation panel's playback "Speed"
    cfg_value5360 = 5360,
    cfg_cpubudget = 5364,         // f32
    cfg_framerate = 5368,
    cfg_projunits = 5392,
    cfg_rapidfeed = 5416,         // f32 (i32 before 1.54)
    cfg_svgdpi = 5420,
    cfg_canvascurve = 5428,       // f32
    cfg_simcurve = 5432,          // f32
    cfg_simskiptoend = 5436,      // selecting an operation for simulation shows its whole cut at once
    cfg_simdrawtool = 5440,       // "Draw Tool" of the simulation panel
    cfg_simfollowtool = 5444,     // "Follow Tool": the camera follows the simulated tool
    cfg_rapidaccel = 5452,        // f32
    cfg_brushsize = 5456,         // f32, manual brush diameter, project units
    cfg_brushvalue = 5460,        // f32 0..1, share of the layer's Z size
    cfg_brushprofile = 5464,      // f32 0..1, centre flat share of the diameter
    cfg_brushinnerradius = 5468,  // f32 -1..1
    cfg_brushouterradius = 5472,  // f32 -1..1
    cfg_trochoidstep = 5476,      // f32, degrees
    cfg_brushsizedecay = 5480,    // f32 0..1
    cfg_brushvaluedecay = 5484,   // f32 0..1
    cfg_brushmomentum = 5488,     // f32 0..1
    cfg_brushresolution = 5492,   // f32 0.1..1, share of the canvas resolution
    cfg_brushblursmudge = 5496,   // "Blurred Smudge"
    cfg_brushfollowsurface = 5500, // "Follow Surface"
    cfg_selectmode = 5504,        // raster selection: 0 replace, 1 merge, 2 remove, 3 intersect
    cfg_selectzrange = 5508,      // f32 0..0.99, height range of the value and wand selections
    cfg_selectopacity = 5524,     // f32
    cfg_selectsolid = 5528,
    cfg_lightyaw = 5532,          // f32, degrees
    cfg_lightpitch = 5536,        // f32, degrees
    cfg_dxftolerance = 5540,      // f32 0..1, "DXF Tolerance:" (fit and arc step)
    cfg_dxfautojoin = 5544,       // f32 0..1, "DXF Auto-Join:" (join distance)
    cfg_tracezplane = 5548,       // f32, "Trace Z-Plane", project units above the canvas bottom
    cfg_traceoffset = 5552,       // f32, "Trace Offset", project units, positive outward
    cfg_traceerror = 5556,        // f32 0..1, "Error Threshold" of the traced curves' fit
    cfg_smallviewbuttons = 5560,  // toolbar buttons 21 px instead of 38
    cfg_toolpathocclusion = 5564, // 0 all toolpaths drawn, 1 occluded ones hidden, 2 occluded ones shown
    cfg_exportmode = 5568,        // G-code export: 1 each operation, 2 per tool, 3 combined
    cfg_exportopen = 5572,        // G-code export: open each written file
    cfg_exportrepeatx = 5576,     // G-code export: columns of the repetition grid, 1..10
    cfg_exportrepeaty = 5580,     // rows, 1..10
    cfg_exportspacingx = 5584,    // f32, gap between columns, project units
    cfg_exportspacingy = 5588,    // f32, gap between rows
    cfg_gloss = 5592,             // f32 0..1, "Shade Glossiness:"
    cfg_shadecontrast = 5596,     // f32 0..2, "Shade Contrast:"
    cfg_boundarythickness = 5600, // f32 pixels, "Boundaries Thickness: %1.1fpx"
    cfg_pathsthickness = 5604,    // f32 pixels, "Paths Thickness: %1.1fpx"
    cfg_gridthickness = 5608,     // f32 pixels, "Grid Thickness: %1.1fpx"
    cfg_highquality = 5612,       // "High Quality Rendering"
    cfg_keepview = 5616,          // a loaded or new project keeps the camera's angles
    cfg_showallpaths = 5620,      // "Show All Paths-Layers" while editing paths
    cfg_fastview = 5624,          // "Fast View Update": simplified drawing while manipulating
    cfg_fittocanvas = 5628,       // loaded media are scaled to fit the canvas
    cfg_physicalsvgunits = 5632,  // SVG paths read and written in project units, not canvas pixels
    cfg_lasttooltype = 5636,      // the last applied tool type, negative when metric
    cfg_tooldeftotal = 5640,      // 4 x f32 by tool type - 1: remembered total length
    cfg_tooldefflute = 5656,      // 4 x f32: flute length
    cfg_tooldefdiameter = 5672,   // 4 x f32: flute diameter
    cfg_tooldefvalue = 5688,      // 4 x f32: the type's own value (radius, angle)
    cfg_tooldeframp = 5704,       // 4 x f32: ramp angle
    cfg_autounhide = 5720,        // "Auto-Unhide Toolpaths": Apply shows hidden toolpaths again
    cfg_fitgrouponly = 5724,      // "Active Layer Group Only": Fit Canvas to Layers takes the current group's layers
    cfg_openpath = 5728,          // text, the starting file of the layer loaders' open dialogs
    cfg_openpathend = 6076,       // (the last four bytes of the text's old room)
    cfg_boostcontrast = 6076,     // "Boost Layer Contrast": the selected layer's preview stays faint
    cfg_toollib = 6080,           // the tool library block, up to cfg_toollibend
    cfg_toolnames = 6080,         // 256 x char[64]
    cfg_toolvalues = 22464,       // 7 arrays of 256 values, 1,024 bytes apart
    cfg_toollibend = 29632,
    cfg_appearcolor1 = 29632,
    cfg_appearcolor2 = 29644,
    cfg_opvalues = 29656,         // 3 arrays of 64 i32, 256 bytes apart
    cfg_pathoverlap = 30424,      // "Show Path Overlap": where two strokes of the edited paths cross
    cfg_rasterpreview = 30428,    // the selected raster-layer's picture shows under the selection and brush tools
};

extern const uint8_t *const cfg_defaults; // the built-in record
extern int cfg_updated; // set by config_init when it upgraded an older file

// The getters read the record the calling thread reads: the live one, or
// within a job the copy the job was queued with. The setters write the live
// record; within a job they write nothing and log the refusal, since what a
// job wrote would reach neither its own copy nor, safely, the record the
// window writes.
int32_t cfg_geti(int offset);
void cfg_seti(int offset, int32_t value);
float cfg_getf(int offset);
void cfg_setf(int offset, float value);
// Text fields: the post-processor path, the last project path and the tool
// names. cfg_settext refuses (0) a text that does not fit its field or an
// offset that is not the start of a text field, and leaves the field as is.
const char *cfg_gettext(int offset);
int cfg_settext(int offset, const char *text);
// Spans of bytes (the tool library, the operation values, a whole record):
// 1, or 0 (logged, nothing copied) for a span outside the record or a
// write refused within a job.
int cfg_getbytes(int offset, void *bytes, int size);
int cfg_setbytes(int offset, const void *bytes, int size);

// A frozen copy of the record, shared by the jobs queued while the record
// did not change.
struct cfg_copy;
using cfg_jobcopy = std::shared_ptr<const cfg_copy>;
// The copy a job queued now from the calling thread reads: on a thread
// outside any job the record as it is now; within a job the job's own copy,
// so that the work a job hands on sees what the job sees.
cfg_jobcopy config_takecopy();
// The calling thread reads copy, and keeps it, until the next call; null
// returns it to the live record. The job queue calls it around each job.
void config_usecopy(cfg_jobcopy copy);

// Builds the record from the defaults and the configuration file,
// upgrading an older file to this version.
void config_init();
// Writes the record whole to the configuration file; 1 on success. Not
// within a job (0, logged). A failure is an error with its box;
// config_savequietly only logs it, for the saves the user did not ask for
// (the automatic backup's).
int config_save();
int config_savequietly();
// Resets the record to the defaults, keeping the user's units, grid
// subdivision, terms flag and tool library, then saves. The post becomes
// the built-in one of the kept project units. Not within a job (logged).
void config_default();
// The built-in post for project units (1 inches, 2 millimetres): a new
// user's first export offers the post of the units they work in.
const char *config_defaultpost(int32_t projunits);
// Called when the default project units change: a post still at the
// built-in one of the old units follows to the new units' one; a post the
// user chose stays.
void config_followunits(int32_t oldunits, int32_t newunits);

// The GUI style keeps its place in the record: the file is the record.
static_assert(cfg_guitextcolour == 28 && cfg_guihitextcolour == 40 && cfg_guiwidgetcolour == 52 &&
              cfg_guipanelcolour == 64 && cfg_guipanelalpha == 76 && cfg_guishadestep == 80 &&
              cfg_guispacing == 84 && cfg_guipadding == 88 && cfg_guiborderwidth == 92 && cfg_guifont == 96 &&
              cfg_guishowinputs == 100 && cfg_fov == 104);
// The settings' own fields fill the gap after the panel widths and stop
// before the grid switch.
static_assert(cfg_rightpanelwidth + 4 <= cfg_charmapsize && cfg_themecanvas + 4 <= cfg_showgrid);
// The brush's full-canvas switch and the playback speed sit in the free
// bytes before 5360.
static_assert(cfg_genrasterexterior + 4 <= cfg_brushfullupdate && cfg_brushfullupdate + 4 <= cfg_simspeed &&
              cfg_simspeed + 4 <= cfg_value5360);
