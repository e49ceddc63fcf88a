// Dialogs 29 "Content Library" and 30 "Upload Layer". The browser changes
// the library's filter and sort settings and lets the library rebuild its
// list only when a setting really changed (sum tests around the controls);
// rows claim preview records as they come into view. The upload dialog
// edits the upload record, runs its checks and queues the buffer job; its
// "Upload Layer" is a button only once the preview exists.
#include "mainwindow/conlibdialog.h"

#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/values.h"
#include "img/image.h"
#include "img/imagetex.h"
#include "mainwindow/dialogs.h"
#include "online/cachejob.h"
#include "online/conlib.h"
#include "online/upload.h"
#include "online/uploadprep.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "render/texture.h"
#include "sys/convert.h"
#include "sys/frame.h"
#include "sys/log.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>

// Draws the Content Library browser and the Upload Layer dialog over the library's shared records,
// conlib_state and conlib_layup. This file's own record holds only which list is expanded, the
// selection whose details were built (-2 at first, so a first selection always builds them) and
// the details text. Each browser frame takes in the previews decoded since the last one, draws the
// details and buttons on the left, then the filters. Filter and sort settings are reduced to a
// value before and after their controls, so conlib_filter or conlib_sort runs only when that value
// moved, and the list is drawn last from the result. The upload dialog edits conlib_layup.
// conlibdialog_confirm checks it and packs the name key and flags into conlib_upload before
// conlib_prepareupload queues the job.
conlibdialog_staterecord conlibdialog_state = {0, 0, -2, {}};

// Places after conlibdialog_id. The array groups start at 100, 200, 300, 500 and 600, leaving room
// per index: upload tag 5 is conlibdialog_id + 605.
enum conlibdialog_ids : int32_t {
    cl_info,
    cl_raster,
    cl_paths,
    cl_category,
    cl_allcategories,
    cl_match,
    cl_alltags,
    cl_notags,
    cl_name,
    cl_date,
    cl_mine,
    cl_scroll,
    cl_add,
    cl_cancel,
    cl_detailname,
    cl_detaildesc,
    cl_detailtags,
    cl_tags,
    up_info,
    up_name,
    up_description,
    up_categoryinfo,
    up_taginfo,
    up_upload,
    up_cancel,
    cl_categories = 100, // + category index
    cl_tagboxes = 200,   // + tag index
    cl_rows = 300,       // + visible row
    up_categories = 500, // + category index
    up_tagboxes = 600,   // + tag index
};
// The highest id is the last upload tag box. The 32 matches the bits of the uint32_t tag masks.
static_assert(elementids_holds(eid_conlibdialog, conlibdialog_id + up_tagboxes + 31)); // 32 tags

// Both dialogs' width and their left part's, the preview's.
constexpr float conlibdialog_width = 850.0f, conlibdialog_leftwidth = 402.0f;

static int32_t cl(int32_t place)
{
    // Turns a place from the enum into an element id.
    return conlibdialog_id + place;
}

// Splits a row of h pixels off the top sector, leaving the rest below it.
static void conlibdialog_peel(double h)
{
    gui_colsector(2, h, 1.0);
}

constexpr double cl_row = dialogs_rowheight;
constexpr int32_t cl_listrows = 6;
constexpr double up_row = 22.0; // the upload's category and tag rows, so the dialog fits 800 px

static char conlibdialog_spinner()
{
    static const char frames[4] = {'-', '\\', '|', '/'};
    // Shows a new frame every 0.1 s, cycling four characters: at 0.35 s the index is 3, giving
    // '/'.
    return frames[(int)(sys_time / 0.1) % 4];
}

static const char conlibdialog_usage[] =
    "Browse the Content Library: filter the list by content type, category and tags, sort it by name or upload "
    "date, select an entry to see its preview, and click 'Add to Canvas' to add it as a new layer.";
static const char conlibdialog_notloaded[] = "( The Content Library could not be loaded )";
static const char conlibdialog_uploadusage[] =
    "Share raster/paths-layer content to the online Content Library for other users to include in their projects "
    "via the Add Layer dialog.\n\nIf content must be licensed to be used commercially please include the "
    "'Licensed' tag and provide licensing/contact information in the content's Description.\n\nContent cannot be "
    "modified, replaced, or deleted once it has been uploaded.";

// One radio per category, two a row; a pick sets *category.
static void conlibdialog_categorygrid(int32_t place, const char *prefix, int32_t *category, double row)
{
    // Two radios a row: 5 categories make three rows, and the empty right cell of the last row is
    // popped.
    const int32_t count = conlib_state.categorycount;
    for (int32_t i = 0; i < count; i += 2) {
        conlibdialog_peel(row);
        gui_rowsector(2, 1.0, 1.0);
        for (int32_t k = i; k < i + 2; k++) {
            if (k >= count) {
                gui_popframe(0);
                continue;
            }
            gui_elementid("%s_category%02d", prefix, k);
            // Only a pick writes *category; the radio shows the one equal to *category.
            if (gui_radiobutton(cl(place + k), *category == k, gui_interfacefont, "%s", conlib_categories[k]))
                *category = k;
        }
    }
}

// One check box per tag, three a row, each its bit of *mask.
static void conlibdialog_taggrid(int32_t place, const char *prefix, uint32_t *mask, double row)
{
    const int32_t count = conlib_state.tagcount;
    for (int32_t i = 0; i < count; i += 3) {
        conlibdialog_peel(row);
        gui_rowsector(3, 1.0, 1.0, 1.0);
        for (int32_t k = i; k < i + 3; k++) {
            if (k >= count) {
                gui_popframe(0);
                continue;
            }
            gui_elementid("%s_tag%02d", prefix, k);
            // The box's state sets or clears bit k, so tag k lives in bit k of the mask.
            uint32_t bit = 1u << k;
            *mask = gui_checkbox(cl(place + k), (*mask & bit) != 0, conlib_tags[k]) ? *mask | bit : *mask & ~bit;
        }
    }
}

// ------------------------------------------------------ browser controls

static uint32_t conlibdialog_filtersum()
{
    const conlib_staterecord &s = conlib_state;
    // Taken before and after the filter controls; a change in the sum triggers conlib_filter. The
    // owner filter is part of the sum, but its button is drawn after the second sum, so that
    // button calls conlib_filter itself.
    return (uint32_t)s.category + (uint32_t)s.kindmask + s.tagselection + (uint32_t)s.matchmode + s.ownerfilter;
}

static int32_t conlibdialog_sortvalue()
{
    // sortdir is only ever 1 or its negation, so name and date in both directions give 1, -1, 2
    // and -2, all distinct.
    return (conlib_state.sortmode + 1) * conlib_state.sortdir;
}

static void conlibdialog_kinds()
{
    conlib_staterecord &s = conlib_state;
    gui_rowsector(3, 1.0, 1.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", "Content Type:");
    const struct {
        int32_t id, bit;
        const char *label, *on, *off, *element;
    } kinds[2] = {{cl_raster, 1, "Raster-Layer", "Exclude raster-layer content.", "Include raster-layer content.",
                   "conlib_raster"},
                  {cl_paths, 2, "Paths-Layer", "Exclude paths-layer content.", "Include paths-layer content.",
                   "conlib_paths"}};
    for (const auto &k : kinds) {
        // Bit 1 is raster content and bit 2 paths content. The tooltip names what a click will do:
        // a checked kind offers "Exclude".
        int on = (s.kindmask & k.bit) != 0;
        gui_elementid("%s", k.element);
        gui_tooltip("%s", on ? k.on : k.off);
        s.kindmask = gui_checkbox(cl(k.id), on, k.label) ? s.kindmask | k.bit : s.kindmask & ~k.bit;
    }
}

static void conlibdialog_categories()
{
    conlib_staterecord &s = conlib_state;
    conlibdialog_staterecord &d = conlibdialog_state;
    const char *name = s.category >= 0 && s.category < s.categorycount ? conlib_categories[s.category]
                                                                          : "All Categories";
    // The open state is read before the toggle, so this frame's layout matches the height
    // conlibdialog_categoryheight gave. A click takes effect in the next frame.
    int open = d.categoryopen;
    if (open)
        conlibdialog_peel(cl_row);
    gui_elementid("conlib_category");
    gui_tooltip("%s", d.categoryopen ? "Collapse category selection view."
                                     : "Expand to select the category that\ndisplayed content belongs to.");
    if (gui_iconbutton(cl(cl_category), icon_blank, 0, gui_interfacefont, "Content Category: %s", name)) {
        d.categoryopen = !d.categoryopen;
        // Opening the categories closes the tags, so at most one of the two is expanded.
        d.tagsopen = 0;
    }
    if (!open)
        return;
    conlibdialog_peel(cl_row);
    gui_elementid("conlib_allcategories");
    gui_tooltip("%s", "List content from all categories.");
    if (gui_radiobutton(cl(cl_allcategories), s.category == -1, gui_interfacefont, "%s", "Show All Categories"))
        s.category = -1;
    conlibdialog_categorygrid(cl_categories, "conlib", &s.category, cl_row);
    // Pops what is left of the sector after the grid.
    gui_popframe(0);
}

static double conlibdialog_categoryheight()
{
    // Expanded, the height is the header, the "all" row and half the categories rounded up: 7
    // categories give 6 rows.
    return conlibdialog_state.categoryopen ? cl_row * (2 + (conlib_state.categorycount + 1) / 2) : cl_row;
}

static double conlibdialog_tagheight()
{
    // Same for tags at three a row: 10 tags give 2 + 4 = 6 rows.
    return conlibdialog_state.tagsopen ? cl_row * (2 + (conlib_state.tagcount + 2) / 3) : cl_row;
}

static void conlibdialog_tags()
{
    conlib_staterecord &s = conlib_state;
    conlibdialog_staterecord &d = conlibdialog_state;
    int open = d.tagsopen;
    if (open)
        conlibdialog_peel(cl_row);
    // The header row is shared by the expand toggle and the ALL/ANY switch.
    gui_rowsector(2, 1.0, 1.0);
    gui_elementid("conlib_tags");
    gui_tooltip("%s", d.tagsopen ? "Collapse tag selection view."
                                 : "Expand to select the tags that\ndisplayed content can include.");
    if (gui_iconbutton(cl(cl_tags), icon_blank, 0, gui_interfacefont, "Content Tags: %d/%d",
                       std::popcount(s.tagselection), s.tagcount)) {
        d.tagsopen = !d.tagsopen;
        d.categoryopen = 0;
    }
    gui_elementid("conlib_match");
    gui_tooltip("%s", "Toggle between showing content that includes\nALL of the selected tags and content\nthat "
                      "includes ANY of the selected tags.");
    if (gui_iconbutton(cl(cl_match), icon_blank, 0, gui_interfacefont, "%s", s.matchmode ? "Match ANY" : "Match ALL"))
        s.matchmode = 1 - s.matchmode;
    if (!open)
        return;
    conlibdialog_peel(cl_row);
    gui_rowsector(2, 1.0, 1.0);
    gui_elementid("conlib_alltags");
    gui_tooltip("%s", "Select all content tags.");
    if (gui_iconbutton(cl(cl_alltags), icon_blank, 0, gui_interfacefont, "%s", "Select All Tags"))
        s.tagselection = (1u << s.tagcount) - 1;
    gui_elementid("conlib_notags");
    gui_tooltip("%s", "Deselect all content tags.");
    if (gui_iconbutton(cl(cl_notags), icon_blank, 0, gui_interfacefont, "%s", "Deselect All Tags"))
        s.tagselection = 0;
    conlibdialog_taggrid(cl_tagboxes, "conlib", &s.tagselection, cl_row);
    gui_popframe(0);
}

static void conlibdialog_sortbuttons()
{
    conlib_staterecord &s = conlib_state;
    gui_rowsector(3, 1.0, 1.0, 1.0);
    const struct {
        int32_t id, mode;
        const char *label, *tip, *element;
    } keys[2] = {{cl_name, 0, "Name", "Sort content by name.", "conlib_name"},
                 {cl_date, 1, "Date", "Sort content by upload date.", "conlib_date"}};
    for (const auto &k : keys) {
        // Only the active key shows an arrow. Clicking it again reverses the direction; clicking
        // the other key switches to it ascending.
        int icon = s.sortmode != k.mode ? icon_blank : s.sortdir > 0 ? icon_sortup : icon_sortdown;
        gui_name(k.element, k.tip);
        if (gui_iconbutton(cl(k.id), icon, 0, gui_interfacefont, "%s", k.label)) {
            if (s.sortmode == k.mode) {
                s.sortdir = -s.sortdir;
            } else {
                s.sortmode = k.mode;
                s.sortdir = 1;
            }
        }
    }
    gui_elementid("conlib_mine");
    if (gui_iconbutton(cl(cl_mine), s.ownerfilter ? icon_unchecked : icon_checked, 0, gui_interfacefont, "%s",
                       "Show My Content")) {
        // Toggles between 0 and the user's owner id.
        s.ownerfilter = s.ownerfilter ? 0 : conlib_ownerid();
        conlib_filter();
    }
}

// ------------------------------------------------------ list and details

// The record of an entry when it is linked to it, else null.
static conlib_cacherecord *conlibdialog_record(int32_t e)
{
    // A slot can be taken over by another entry, so the slot's entry is checked as well as the
    // map.
    int32_t slot = conlib_state.slotmap[e];
    if (slot < 0 || conlib_state.cache[slot].entry != e)
        return nullptr;
    return &conlib_state.cache[slot];
}

static void conlibdialog_row(int32_t position, int32_t visible)
{
    conlib_staterecord &s = conlib_state;
    int32_t e = s.filtered[position];
    conlib_cacherecord *r = conlibdialog_record(e);
    // A linked record is stamped with the frame it was last shown; an unlinked entry is claimed so
    // a preview record can be made for it.
    if (r)
        r->lastframe = sys_framecount;
    else
        conlib_claim(e);
    char text[256];
    // Status 0, read with acquire, marks a finished record. Until then the row shows the encoded
    // name key and the spinner.
    if (r && r->status.load(std::memory_order_acquire) == 0) {
        snprintf(text, sizeof(text), "%s", r->name ? r->name : "");
    } else {
        char key[6];
        str_encodeword(s.index[e].namekey, key);
        snprintf(text, sizeof(text), "%s... %c", key, conlibdialog_spinner());
    }
    // Flag bit 0 marks paths-layer content, the same bit conlibdialog_confirm packs.
    int icon = s.index[e].flags & 1 ? icon_pathslayer : icon_rasterlayer;
    gui_elementid("conlib_row%02d", visible);
    // The selected row is a plain label in asterisks, so clicking it again does nothing.
    if (position == s.selection)
        gui_label(icon, 0, gui_interfacefont, "*%s*", text);
    else if (gui_iconbutton(cl(cl_rows + visible), icon, 0, gui_interfacefont, " %s ", text))
        s.selection = position;
}

static void conlibdialog_list()
{
    conlib_staterecord &s = conlib_state;
    gui_centerlabel(gui_interfacefont, "%d / %d", s.shown, (int32_t)s.count);
    if (s.shown <= 0) {
        // An empty list after a failed fetch is no answer to the filter.
        const bool failed = s.indexfailed && s.count == 0;
        gui_centerlabel(gui_interfacefont, "%s", failed ? conlibdialog_notloaded : "( No Matches Found )");
        return;
    }
    // The first visible row comes from scroll in 0..1, rounded: 10 shown leaves 4 hidden, and
    // scroll 0.5 gives 4 * 0.5 + 0.5 = 2.5, so row 2.
    int32_t hidden = s.shown > cl_listrows ? s.shown - cl_listrows : 0;
    int32_t first = (int32_t)((float)hidden * s.scroll + 0.5f);
    // The rows column and a 16-pixel scrollbar column.
    gui_rowsector(2, 1.0, 16.0);
    // Known before the rows: the wheel over a row scrolls the list.
    gui_scrollextent = (float)conlibdialog_rowheight * (float)s.shown;
    gui_scrollposition = s.scroll;
    for (int32_t v = 0; v < cl_listrows; v++) {
        conlibdialog_peel((double)conlibdialog_rowheight);
        if (first + v < s.shown)
            conlibdialog_row(first + v, v);
        else
            gui_popframe(0);
    }
    // Pops the rows column; the scrollbar column is left for gui_scrollbar.
    gui_popframe(0);
    s.scroll = gui_scrollbar(cl(cl_scroll));
}

// "<category>: tag, tag." for the selected entry, built when it changes.
static void conlibdialog_builddetails(const conlib_entry &e)
{
    char *out = conlibdialog_state.details;
    size_t cap = sizeof(conlibdialog_state.details);
    // The category is in flag bits 1 to 5 and tag t in bit 6 + t. For example, "Trees" with tags A
    // and C builds "Trees: A, C.".
    uint32_t category = (e.flags >> 1) & 31;
    int n = snprintf(out, cap, "%s", (int32_t)category < conlib_state.categorycount ? conlib_categories[category] : "");
    const char *sep = ": ";
    // Stops once the text no longer fits, so n never indexes past the buffer.
    for (int32_t t = 0; t < conlib_state.tagcount && n >= 0 && (size_t)n < cap; t++)
        if ((e.flags >> (6 + t)) & 1) {
            n += snprintf(out + n, cap - (size_t)n, "%s%s", sep, conlib_tags[t]);
            sep = ", ";
        }
    // The full stop is added only when a tag was written, since sep becomes ", " after the first
    // tag.
    if (sep[0] == ',' && n >= 0 && (size_t)n < cap)
        snprintf(out + n, cap - (size_t)n, ".");
}

static void conlibdialog_details()
{
    conlib_staterecord &s = conlib_state;
    // Also covers a selection left past the end of a shorter filtered list.
    if (s.selection < 0 || s.selection >= s.shown) {
        gui_centerlabel(gui_interfacefont, "%s", "( Select content from the right. )");
        return;
    }
    int32_t e = s.filtered[s.selection];
    // Details are rebuilt only when the selected position changes, not on every frame.
    if (conlibdialog_state.shownselection != s.selection) {
        conlibdialog_state.shownselection = s.selection;
        conlibdialog_builddetails(s.index[e]);
    }
    conlib_cacherecord *r = conlibdialog_record(e);
    if (r)
        r->lastframe = sys_framecount;
    // Until the record is linked and finished, only the spinner is drawn.
    if (!r || r->status.load(std::memory_order_acquire) != 0) {
        gui_centerlabel(gui_interfacefont, "%c", conlibdialog_spinner());
        return;
    }
    // Preview, name, description and tags, from top to bottom.
    gui_colsector(4, 310.0, 32.0, 64.0, 40.0);
    static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // A negative texture shows "ERROR" instead of a preview.
    if (r->textures[0] < 0)
        gui_centerlabel(gui_interfacefont, "%s", "ERROR");
    else
        gui_image(r->textures[0], (float)r->sizes[0], (float)r->sizes[1], white, 1);
    // Read-only copies: the fields may select and copy but never edit.
    static char name[512], description[1024];
    // Copied again every frame from the record into static buffers the fields point at.
    snprintf(name, sizeof(name), "%s", r->name ? r->name : "");
    snprintf(description, sizeof(description), "%s", r->description ? r->description : "");
    gui_elementid("conlib_detailname");
    gui_textfield(cl(cl_detailname), s.index[e].flags & 1 ? icon_pathslayer : icon_rasterlayer, nullptr, nullptr, name,
                  0x40, 39);
    gui_elementid("conlib_detaildesc");
    gui_textbox(cl(cl_detaildesc), icon_blank, nullptr, description, 349, 1);
    gui_elementid("conlib_detailtags");
    gui_textbox(cl(cl_detailtags), icon_blank, nullptr, conlibdialog_state.details, 255, 1);
}

static void conlibdialog_buttons()
{
    conlib_staterecord &s = conlib_state;
    gui_rowsector(2, 1.0, 1.0);
    // The Add button appears only for a valid selection. While marker is not -1, a download is
    // running and the button is a label.
    int canadd = s.selection >= 0 && s.selection < s.shown;
    if (s.marker != -1) {
        gui_label(icon_addlayer, 0, gui_interfacefont, "Downloading... %c", conlibdialog_spinner());
    } else if (!canadd) {
        gui_label(icon_addlayer, 0, gui_interfacefont, "%s", "Add to Canvas");
    } else {
        gui_elementid("conlib_add");
        gui_tooltip("%s", "Add the currently selected content to the canvas.");
        if (gui_iconbutton(cl(cl_add), icon_addlayer, 0, gui_interfacefont, "%s", "Add to Canvas"))
            conlib_addtocanvas(s.filtered[s.selection]);
    }
    gui_elementid("conlib_cancel");
    if (gui_iconbutton(cl(cl_cancel), icon_cancel, 0, gui_interfacefont, "%s", "Cancel"))
        gui_setdialog(dialog_none);
}

// The header row, what the dialog is for and the info button; below it the
// body of the given height split into the preview column and the rest;
// then the row of no height whose place measures the window.
static void conlibdialog_frame(double body, int icon, const char *heading, const char *infotext)
{
    // Header, body, the zero-height row, and the rest.
    gui_colsector(4, cl_row, body, 0.0, 1.0);
    gui_rowsector(2, 1.0, cl_row);
    gui_label(icon, 0, gui_interfacefont, "%s", heading);
    // Which dialog is drawing is told by comparing the pointer, not the text, so callers must pass
    // these very arrays.
    gui_elementid("%s", infotext == conlibdialog_usage ? "conlib_info" : "upload_info");
    gui_tooltip("%s", "Info: Click me for usage information, tips, and tricks!");
    gui_infobutton(cl(infotext == conlibdialog_usage ? cl_info : up_info), infotext);
    // A window narrower than the dialog takes what it lacks from the
    // preview's side: the filters' labels keep their width whole.
    const gui_rect *row = gui_topsector();
    // For example, a 800-pixel row lacks 50, leaving the preview side 352 pixels.
    const float lacking = row ? std::max(0.0f, conlibdialog_width - row->w) : 0.0f;
    gui_rowsector(2, (double)(conlibdialog_leftwidth - lacking), 1.0);
}

void conlibdialog_library()
{
    // Previews decoded on workers since the last frame, before any row reads
    // its record.
    conlib_takepreviews();
    const double list = (double)(conlibdialog_rowheight * cl_listrows);
    const double cats = conlibdialog_categoryheight(), tags = conlibdialog_tagheight();
    // The right column is the kinds, sort and header rows plus the two expandable blocks and the
    // list. The left column is the 446-pixel details plus the button row. The body takes the
    // taller.
    const double right = cl_row * 3 + cats + tags + list, left = 446.0 + cl_row;
    conlibdialog_frame(right > left ? right : left, icon_contentlibrary, conlibdialog_libraryheading,
                       conlibdialog_usage);
    gui_colsector(2, 446.0, cl_row);
    conlibdialog_details();
    conlibdialog_buttons();
    // Taken before the filter controls; it is compared after them.
    uint32_t sum = conlibdialog_filtersum();
    gui_colsector(6, cl_row, cats, tags, cl_row, cl_row, list);
    conlibdialog_kinds();
    conlibdialog_categories();
    conlibdialog_tags();
    if (conlibdialog_filtersum() != sum)
        conlib_filter();
    // Same before-and-after check for the sort buttons.
    int32_t order = conlibdialog_sortvalue();
    conlibdialog_sortbuttons();
    if (conlibdialog_sortvalue() != order)
        conlib_sort();
    // Drawn last, so the rows read the list as filtered and sorted in this frame.
    conlibdialog_list();
}

// ------------------------------------------------------ upload

void conlibdialog_foldname(char *name)
{
    char *out = name;
    // Folds in place: leading blanks are dropped, a tab becomes a space and a run of blanks
    // becomes one. "  a\t\tb " becomes "a b ", keeping one trailing blank.
    int blank = 1; // drops the leading blanks
    for (const char *c = name; *c; c++) {
        int isblank = *c == ' ' || *c == '\t';
        if (isblank && blank)
            continue;
        *out++ = isblank ? ' ' : *c;
        blank = isblank;
    }
    *out = 0;
}

// The description box's placeholder left as it was, blanks around it or
// not. A description that only begins with it is the user's own text.
static bool conlibdialog_isplaceholder(const char *description)
{
    constexpr std::string_view placeholder = "( Enter Info )";
    constexpr std::string_view blanks = " \t\r\n";
    std::string_view d = description;
    const size_t first = d.find_first_not_of(blanks);
    // An all-blank description is not the placeholder.
    if (first == std::string_view::npos)
        return false;
    // Trims blanks at both ends, so "  ( Enter Info )\n" matches while "( Enter Info ) trees" does
    // not.
    d = d.substr(first, d.find_last_not_of(blanks) - first + 1);
    return d == placeholder;
}

// Every refusal leaves the name and the description as they were typed.
int conlibdialog_confirm()
{
    conlib_layuprecord &u = conlib_layup;
    // Only an answer of 1 goes on to the checks.
    if (gui_calls->messagebox("Upload Layer",
                              "Content cannot be modified, replaced, or deleted from the Content Library after it "
                              "has been uploaded.\n\nAre you sure you want to share this layer's content?",
                              2, 5, 0) != 1)
        return 0;
    if (!u.preview)
        return 0;
    if (!u.tags) {
        sys_error("At least one tag must be included with uploaded content!");
        return 0;
    }
    if (strlen(u.name) < 3) {
        sys_error("Please include a longer name, 3 character minimum.");
        return 0;
    }
    if (strlen(u.description) < 10) {
        sys_error("Please include a longer description, 10 character minimum.");
        return 0;
    }
    // The placeholder is 14 characters long, so the length check alone passes it.
    if (conlibdialog_isplaceholder(u.description)) {
        sys_error("Please include a description!");
        return 0;
    }
    conlib_upload.namekey = conlib_namekey(u.name);
    // Bit 0 is the layer type, bits 1 to 5 the category (masked to 31), and the tag mask starts at
    // bit 6, the layout conlibdialog_builddetails reads.
    conlib_upload.flags = (u.flags & 1) | (uint32_t)(u.category & 31) << 1 | u.tags << 6;
    return 1;
}

// The buffers are made from the preview: without one there is nothing to
// confirm, and a failed preview (null after its job) stays that way.
static int conlibdialog_previewready()
{
    // previewjob -1, read with acquire, means no preview job is running.
    return conlib_layup.previewjob.load(std::memory_order_acquire) == -1 && conlib_layup.preview;
}

static void conlibdialog_uploadpreview()
{
    static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    conlib_layuprecord &u = conlib_layup;
    if (u.previewjob.load(std::memory_order_acquire) != -1) {
        gui_centerlabel(gui_interfacefont, "%c", conlibdialog_spinner());
        return;
    }
    if (!u.preview) {
        gui_centerlabel(gui_interfacefont, "%s", "ERROR");
        return;
    }
    // A texture the table could not take is asked for again next frame.
    if (u.previewtexture == -1)
        u.previewtexture = img_texture(nullptr, u.preview, 0, 1, 1);
    if (u.previewtexture == -1)
        gui_centerlabel(gui_interfacefont, "%c", conlibdialog_spinner());
    else
        gui_image(u.previewtexture, (float)u.preview->width, (float)u.preview->height, white, 1);
}

static void conlibdialog_uploadchoices()
{
    conlib_layuprecord &u = conlib_layup;
    conlibdialog_peel(cl_row);
    // A label plus an info button, with the grid rows following at up_row height.
    gui_rowsector(2, 1.0, (double)dialogs_rowheight);
    gui_label(icon_blank, 0, gui_interfacefont, "Content Category: %s",
              u.category >= 0 && u.category < conlib_state.categorycount ? conlib_categories[u.category] : "");
    gui_elementid("upload_categoryinfo");
    gui_infobutton(cl(up_categoryinfo), "Choose the one category that best fits the content.");
    conlibdialog_categorygrid(up_categories, "upload", &u.category, up_row);
    conlibdialog_peel(cl_row);
    gui_rowsector(2, 1.0, (double)dialogs_rowheight);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", "Content Tags:");
    gui_elementid("upload_taginfo");
    gui_infobutton(cl(up_taginfo), "Tags are pre-defined descriptors: include every one that applies.");
    conlibdialog_taggrid(up_tagboxes, "upload", &u.tags, up_row);
    // Pops the sector left after the tag grid.
    gui_popframe(0);
}

void conlibdialog_upload()
{
    conlib_layuprecord &u = conlib_layup;
    // The right column is two header rows plus up_row rows, two categories or three tags a row.
    // The left is the 310-pixel preview, the name row, the 110-pixel description and the button
    // row.
    const double right = cl_row * 2 + up_row * ((conlib_state.categorycount + 1) / 2 + (conlib_state.tagcount + 2) / 3);
    const double left = 310.0 + cl_row + 110.0 + cl_row;
    conlibdialog_frame(right > left ? right : left, icon_upload, conlibdialog_uploadheading,
                       conlibdialog_uploadusage);
    gui_colsector(4, 310.0, cl_row, 110.0, cl_row);
    conlibdialog_uploadpreview();
    gui_elementid("upload_name");
    gui_tooltip("%s", "Name to list layer content with in Content Library.");
    // The name is folded only when the field reports a change.
    if (gui_textfield(cl(up_name), icon_name, "Name", nullptr, u.name, 0, 39))
        conlibdialog_foldname(u.name);
    gui_elementid("upload_description");
    gui_tooltip("%s", "Content description and any pertinent\ninformation users should know.");
    gui_textbox(cl(up_description), icon_blank, "Description", u.description, 349, 0);
    gui_rowsector(2, 1.0, 1.0);
    gui_elementid("upload_upload");
    gui_tooltip("%s", "Upload layer content to the public Content Library\nfor other users to incorporate into "
                      "projects.");
    // A job other than -1 means the buffers are still being prepared.
    if (conlib_upload.job.load(std::memory_order_acquire) != -1)
        gui_label(icon_upload, 0, gui_interfacefont, "Preparing... %c", conlibdialog_spinner());
    // Buffers waiting for a free download slot count as uploading: a second
    // confirmation would change the name key and flags they go out with.
    else if (conlib_upload.slot != -1 || conlib_uploadpending())
        gui_label(icon_upload, 0, gui_interfacefont, "Uploading... %c", conlibdialog_spinner());
    else if (!conlibdialog_previewready())
        gui_label(icon_upload, 0, gui_interfacefont, "%s", "Upload Layer");
    else if (gui_iconbutton(cl(up_upload), icon_upload, 0, gui_interfacefont, "%s", "Upload Layer") &&
             conlibdialog_confirm())
        conlib_prepareupload();
    gui_elementid("upload_cancel");
    if (gui_iconbutton(cl(up_cancel), icon_cancel, 0, gui_interfacefont, "%s", "Cancel"))
        gui_setdialog(dialog_none);
    conlibdialog_uploadchoices();
}

// Opening the library fetches its index (at most once in five minutes).
static int conlibdialog_openlibrary()
{
    // The dialog always opens, whatever the fetch does.
    conlib_openlibrary();
    return 1;
}

// The upload is prepared for the selected layer; any other layer than a
// raster- or a paths-layer refuses the dialog.
static int conlibdialog_openupload()
{
    // A 0 keeps the dialog from opening.
    return conlib_openupload(project_selectedlayer) ? 1 : 0;
}

void conlibdialog_registerdialogs()
{
    // Both dialogs share the width. Only the upload also passes dialogs_clearright and
    // conlib_closeupload, in places where the library passes null.
    dialogs_register({dialog_library, conlibdialog_width, icon_contentlibrary, "Content Library", nullptr, conlibdialog_library, nullptr,
                      conlibdialog_openlibrary, nullptr, nullptr});
    dialogs_register({dialog_upload, conlibdialog_width, icon_upload, "Upload Layer", nullptr, conlibdialog_upload, dialogs_clearright,
                      conlibdialog_openupload, conlib_closeupload, nullptr});
}
