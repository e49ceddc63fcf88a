// The three drop-down menus. Each list is a fixed table of items (icon
// buttons, check boxes and separators) laid out top to bottom in a window
// 250 px wide whose height is the sum of its rows. An item that cannot act
// now is drawn as a plain label with the same icon and text, unnamed, so no
// tutorial step can point at it.
#include "mainwindow/menus.h"
#include "mainwindow/elementids.h"
#include "mainwindow/settings.h"

#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/drawlist.h"
#include "render/drawstate.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/tutorial.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "mainwindow/fileactions.h"
#include "mainwindow/simpanel.h"
#include "mainwindow/toollib.h"
#include "mainwindow/tutorials.h"
#include "online/update.h"
#include "platform/path.h"
#include "project/canvas.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/log.h"
#include "sys/main.h"
#include "view/grid.h"
#include "view/view.h"

constexpr int32_t menus_headid = elementids_base(eid_menus) + 1; // File, Config, Help
constexpr int32_t menus_itemid = elementids_base(eid_menus) + 10; // items: this plus the item's place in its list
static_assert(elementids_holds(eid_menus, menus_itemid + 20 * 3 - 1)); // three heads, 20 items each
constexpr float menus_itemheight = 21.0f, menus_separator = 3.0f;

// The maker's web pages, all under the program's own domain.
static const char *const menus_site = "https://kerfmill.example";
enum menus_page { page_downloads, page_videos, page_forum, page_news, page_home, page_count };
static const char *const menus_pages[page_count] = {"/downloads", "/videos", "/forum", "/news", "/"};

enum menus_kind { item_button, item_check, item_separator };

struct menus_item {
    menus_kind kind;
    const char *name;
    const char *label;
    int icon;
    int (*enabled)(); // null: always a button
    void (*action)();
    int field; // check boxes: the configuration field, or -1 for the console
};

static int menus_cansave()
{
    return fileact_cansave() && project_hasfile && fileact_unsaved();
}

static int menus_tutorialsclosed()
{
    return gui_dialogid != dialog_tutorials;
}

static void menus_viewposts()
{
    // The posts folder sits beside the program.
    if (!plat_chdir(sys_programfolder))
        sys_log("menus_viewposts: cannot make \"%s\" current", sys_programfolder);
    sys_shellexecute("%s", "posts");
}

static void menus_openpage(menus_page page)
{
    char url[256];
    snprintf(url, sizeof(url), "%s%s", menus_site, menus_pages[page]);
    sys_openurl(url);
}

static const menus_item menus_file[] = {
    {item_button, "file_newproject", "New Project", icon_newproject, fileact_canleave, [] { fileact_new(); }, 0},
    {item_button, "file_openproject", "Open Project", icon_open, fileact_canleave, [] { fileact_open(); }, 0},
    {item_button, "file_saveproject", "Save Project", icon_save, menus_cansave, [] { fileact_save(); }, 0},
    {item_button, "file_saveprojectas", "Save Project As...", icon_save, fileact_cansave, [] { fileact_saveas(); }, 0},
    {item_separator, nullptr, nullptr, icon_blank, nullptr, nullptr, 0},
    {item_button, "file_exportgcode", "Export G-Code", icon_exportgcode, fileact_canexport, fileact_exportgcode, 0},
    {item_separator, nullptr, nullptr, icon_blank, nullptr, nullptr, 0},
    {item_button, "file_importtools", "Import Tool Library", icon_open, nullptr, [] { toollib_import(); }, 0},
    {item_button, "file_exporttools", "Export Tool Library", icon_save, nullptr, [] { toollib_export(); }, 0},
    {item_separator, nullptr, nullptr, icon_blank, nullptr, nullptr, 0},
    {item_button, "file_viewposts", "View Post-Processors", icon_open, nullptr, menus_viewposts, 0},
    {item_button, "file_viewlogs", "View Log Files", icon_open, nullptr, [] { sys_shellexecute("%s", sys_userfolder); },
     0},
};

static const menus_item menus_config[] = {
    {item_button, "cfg_themes", "Predefined Themes", icon_appearance, nullptr, menus_openthemes, 0},
    {item_button, "cfg_uisettings", "UI Settings", icon_appearance, nullptr, menus_openuisettings, 0},
    {item_button, "cfg_viewsettings", "View Settings", icon_appearance, nullptr, menus_openviewsettings, 0},
    {item_button, "cfg_camsettings", "CNC/CAM Settings", icon_appearance, nullptr, menus_opencamsettings, 0},
    {item_button, "cfg_simsettings", "Simulation Settings", icon_appearance, nullptr, menus_opensimsettings, 0},
    {item_check, "cfg_autobackup", "Project: Auto-Backup", icon_blank, nullptr, nullptr, cfg_autobackup},
    {item_check, "cfg_gpuconvo", "GPU: Image Convolution", icon_blank, nullptr, nullptr, cfg_gpuconvo},
    {item_check, "cfg_debuginfo", "Log: Debug Info (slower)", icon_blank, nullptr, nullptr, cfg_debuginfo},
    {item_check, "cfg_showconsole", "Show Debug Console (F1)", icon_blank, nullptr, nullptr, -1},
    {item_button, "cfg_cleartoollib", "Clear Tool Library", icon_toolsmode, nullptr, [] { toollib_clear(); }, 0},
    {item_button, "cfg_defaults", "Default Configuration", icon_appearance, nullptr, [] { menus_defaultconfig(); }, 0},
};

static const menus_item menus_help[] = {
    {item_button, "help_tutorials", "Interactive Tutorials", icon_tutorials, menus_tutorialsclosed, menus_opentutorials,
     0},
    {item_button, "help_userguide", "User Guide", icon_info, nullptr, [] { sys_shellexecute("%s", "UserGuide.html"); },
     0},
    {item_button, "help_changes", "Version Changes", icon_info, nullptr, [] { sys_shellexecute("%s", "changes.txt"); },
     0},
    {item_button, "help_issues", "Known Issues", icon_info, nullptr, [] { sys_shellexecute("%s", "issues.txt"); }, 0},
    {item_separator, nullptr, nullptr, icon_blank, nullptr, nullptr, 0},
    {item_button, "help_examples", "Example Projects", icon_info, nullptr, [] { menus_openpage(page_downloads); }, 0},
    {item_button, "help_youtube", "YouTube Channel", icon_info, nullptr, [] { menus_openpage(page_videos); }, 0},
    {item_button, "help_forum", "Messageboard", icon_info, nullptr, [] { menus_openpage(page_forum); }, 0},
    {item_button, "help_news", "Site News", icon_info, nullptr, [] { menus_openpage(page_news); }, 0},
    {item_button, "help_visit", "Visit Site", icon_info, nullptr, [] { menus_openpage(page_home); }, 0},
    {item_separator, nullptr, nullptr, icon_blank, nullptr, nullptr, 0},
    {item_button, "help_updates", "Check for Updates", icon_info, nullptr, [] { update_check(1); }, 0},
    {item_button, "help_about", "About Kerfmill", icon_info, nullptr, textwindow_about, 0},
};

void menus_openthemes()
{
    settings_open(dialog_themes);
}

void menus_openuisettings()
{
    settings_open(dialog_uisettings);
}

void menus_openviewsettings()
{
    settings_open(dialog_viewsettings);
}

void menus_opencamsettings()
{
    settings_open(dialog_camsettings);
}

void menus_opensimsettings()
{
    settings_open(dialog_simsettings);
}

int menus_defaultconfig()
{
    if (!gui_calls->messagebox("Configuration", "Are you sure you want to reset user\nconfiguration to defaults?", 2,
                               4, 0))
        return 0;
    // config_default logs the kept grid step and units itself.
    config_default();
    // What was built or taken from the old settings follows the restored
    // ones: the grid's tile holds its colour, the panels their copies.
    view_gridrebuild();
    simpanel_configure();
    settings_configure();
    view_redraw = 1;
    project_freecanvas(0, 0, 1, 0);
    return 1;
}

void menus_opentutorials()
{
    tut_freeall();
    gui_setdialog(dialog_tutorials);
}

static float menus_rowheight(const menus_item &item)
{
    return item.kind == item_separator ? menus_separator : menus_itemheight;
}

template <size_t n> static float menus_listheight(const menus_item (&items)[n])
{
    float h = 0.0f;
    for (const menus_item &item : items)
        h += menus_rowheight(item);
    return h;
}

static int menus_checkvalue(int field)
{
    return field < 0 ? gui_consoleopen : cfg_geti(field);
}

static void menus_setcheck(int field, int value)
{
    if (field < 0)
        gui_consoleopen = value;
    else
        cfg_seti(field, value);
}

// One row: its cell is the top sector.
static void menus_drawitem(const menus_item &item, int32_t id)
{
    if (item.kind == item_separator) {
        gui_popsector();
        return;
    }
    if (item.kind == item_check) {
        int value = menus_checkvalue(item.field);
        gui_elementid("%s", item.name);
        int now = gui_checkbox(id, value, item.label);
        if (now != value)
            menus_setcheck(item.field, now);
        return;
    }
    if (item.enabled && !item.enabled()) {
        gui_label(item.icon, 0, gui_interfacefont, "%s", item.label);
        return;
    }
    gui_elementid("%s", item.name);
    if (gui_iconbutton(id, item.icon, 0, gui_interfacefont, "%s", item.label))
        item.action();
}

// The list fills the window the drop-down began: each row is cut from the
// top of what is left, the last row takes the rest.
template <size_t n> static void menus_drawlist(const menus_item (&items)[n], int32_t firstid)
{
    for (size_t i = 0; i < n; i++) {
        if (i + 1 < n)
            gui_colsector(2, (double)menus_rowheight(items[i]), 1.0);
        menus_drawitem(items[i], firstid + (int32_t)i);
    }
}

template <size_t n>
static void menus_drawhead(int head, const char *name, const char *label, const menus_item (&items)[n])
{
    gui_elementid("%s", name);
    if (!gui_dropdown(menus_headid + head, 0.0f, 20.0f, menus_listwidth, menus_listheight(items), "%s", label))
        return;
    menus_drawlist(items, menus_itemid + 20 * head);
    gui_endwindow();
}

void menus_draw()
{
    const gui_rect *row = gui_topsector();
    if (!row)
        return;
    // An opaque strip under the heads, down to the next row's boxes:
    // through the gaps the spacing leaves between and under their boxes,
    // the 3D view's grid lines ran along the menu.
    const gui_rect strip = {row->x, row->y, row->w, row->h + (float)gui_spacing};
    gui_addbox(strip, gui_panelcolour[0], gui_panelcolour[1], gui_panelcolour[2], 1.0f, 0);
    gui_rowsector(3, 1.0, 1.0, 1.0);
    menus_drawhead(0, "menu_file", "File", menus_file);
    menus_drawhead(1, "menu_config", "Config", menus_config);
    menus_drawhead(2, "menu_help", "Help", menus_help);
}
