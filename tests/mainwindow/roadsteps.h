// Test helper for the real runs that take a project through the window to
// an exported program (the main road, the metric road): the steps they
// share, each a click or a few and a bounded wait for its effect, on the
// program of a realwindow.
#pragma once
#include "gui/dialog.h"
#include "mainwindow/operations.h"
#include "mainwindow/realwindow.h"
#include "mainwindow/tools.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

constexpr double roadsteps_clickseconds = 60;     // a click's effect, a slow redraw included
constexpr double roadsteps_stepseconds = 30;
constexpr double roadsteps_toolpathseconds = 180; // Apply to "...toolpath calculated"
constexpr double roadsteps_applyretryseconds = 20; // Apply still shown, no toolpath: the press was lost
constexpr double roadsteps_writeseconds = 60;      // Export As to the written program

// What a click is waited for: an element file that shows its effect.
using roadsteps_ok = std::function<bool(const realwindow_elements &)>;

// A click at x, y and the wait for its effect. The harness's click is
// seen by the program's frames, press and release, so a second click
// is made only when a dozen frames went by after the release without
// the effect and the element is still there, unchanged in place (named
// elements): it was not taken, and another would not land on whatever
// replaced it. At most three clicks; each one made again is printed.
inline bool roadsteps_tookeffect(realwindow &w, int x, int y, const std::string &name, const roadsteps_ok &ok)
{
    for (int clicks = 1;; clicks++) {
        if (!w.clickat(x, y))
            return false;
        const long released = w.pointer().frame;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(roadsteps_clickseconds);
        bool again = false;
        while (!again) {
            if (w.waitelements(ok, 2))
                return true;
            const realwindow_element *still = name.empty() ? nullptr : w.last.find(name);
            again = clicks < 3 && w.last.frame >= released + 12 &&
                    (name.empty() || (still && still->cx() == x && still->cy() == y));
            if (!again && std::chrono::steady_clock::now() >= until)
                return w.waitelements(ok, 0);
        }
        printf("a click on %s at %d,%d took no effect in %ld frames: clicked again\n",
               name.empty() ? "an entry" : name.c_str(), x, y, w.last.frame - released);
    }
}
// Clicks once and waits for the effect: the harness's click is surely
// taken, so a second click would land on whatever replaced the target.
inline bool roadsteps_clickuntil(realwindow &w, const std::string &name, const roadsteps_ok &ok)
{
    const auto e = w.element(name, roadsteps_clickseconds);
    return e && roadsteps_tookeffect(w, e->cx(), e->cy(), name, ok);
}
inline bool roadsteps_clicklog(realwindow &w, const std::string &name, const std::string &line)
{
    const size_t from = w.log().size();
    return w.element(name, roadsteps_clickseconds) && w.click(name) && w.waitlog(line, roadsteps_clickseconds, from);
}
inline bool roadsteps_clickentry(realwindow &w, const realwindow_element &e, const roadsteps_ok &ok)
{
    return roadsteps_tookeffect(w, e.cx(), e.cy(), "", ok);
}
// A menu's item. A click on the menu's head that a loaded machine's slow
// frames let pass without opening it is made again, within a bound.
inline bool roadsteps_menu(realwindow &w, const std::string &head, const std::string &item)
{
    auto open = [&](const realwindow_elements &e) { return e.find(item) != nullptr; };
    for (int tries = 0; tries < 3; tries++) {
        if (!w.element(head, roadsteps_clickseconds) || !w.click(head))
            return false;
        if (w.waitelements(open, roadsteps_clickseconds / 2))
            return w.click(item);
    }
    return false;
}
inline bool roadsteps_filemenu(realwindow &w, const std::string &item)
{
    return roadsteps_menu(w, "menu_file", item);
}
// Clicks the field, empties it and types the text, ending with Return.
inline bool roadsteps_typeinto(realwindow &w, const std::string &field, const std::string &text)
{
    if (!w.element(field, roadsteps_clickseconds) || !w.click(field))
        return false;
    std::vector<std::string> keys = {"key", "--delay", "20", "End"};
    for (int i = 0; i < tools_textmax; i++)
        keys.push_back("BackSpace");
    return w.xdotool(keys) && w.type(text) && w.key("Return");
}

// A tool row made a type from the list and given its typed values.
inline bool roadsteps_maketool(realwindow &w, int n, int type,
                               const std::vector<std::pair<const char *, const char *>> &typed,
                               const std::string &logged)
{
    char row[16];
    snprintf(row, sizeof(row), "tool%02d", n);
    if (!roadsteps_clickuntil(w, row, [](const realwindow_elements &e) { return e.find("tool_type") != nullptr; }) ||
        !roadsteps_clickuntil(w, "tool_type", [](const realwindow_elements &e) { return e.open == tools_typelistid; }))
        return false;
    const realwindow_element *entry = w.last.nth(tools_typelistid, type - 1);
    if (!entry || !roadsteps_clickentry(w, *entry, [](const realwindow_elements &e) { return e.open == -1; }))
        return false;
    for (const auto &[field, value] : typed)
        if (!roadsteps_typeinto(w, field, value))
            return false;
    return roadsteps_clicklog(w, "tool_apply", logged);
}

// The chooser, open on some category: the type's category, then its
// entry.
inline bool roadsteps_choose(realwindow &w, int type, const char *element)
{
    const operations_category &c = operations_categories[operations_categoryof(type)];
    if (!w.waitelements(
            [](const realwindow_elements &e) {
                return e.dialog == dialog_optype && e.find("dialog_cancel");
            },
            roadsteps_stepseconds))
        return false;
    if (w.last.find(c.name) &&
        !roadsteps_clickuntil(w, c.name, [&](const realwindow_elements &e) { return e.find(element) != nullptr; }))
        return false;
    return roadsteps_clickuntil(w, element, [](const realwindow_elements &e) { return e.dialog == 0; });
}

// Apply, and the frame's report of the new toolpath; a generator that
// failed is told at once.
inline bool roadsteps_apply(realwindow &w)
{
    if (!w.element("op_apply", roadsteps_clickseconds))
        return false;
    const size_t from = w.log().size();
    if (!w.click("op_apply"))
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(roadsteps_toolpathseconds);
    // Apply is a label while a project save or a backup is written, and
    // while a toolpath is calculated. A press that met it as a label for
    // a moment started nothing: Apply still shows long after, and no
    // toolpath came. Such a press is made again, a few times at most.
    const auto retryevery = std::chrono::duration<double>(roadsteps_applyretryseconds);
    auto retry = std::chrono::steady_clock::now() + retryevery;
    int clicks = 1;
    for (;;) {
        const std::string log = w.log();
        if (log.find("...toolpath calculated", from) != std::string::npos)
            return true;
        size_t failed = log.find("Operation Toolpath Failure", from);
        if (failed == std::string::npos)
            failed = log.find("msgbox seam: \"Kerfmill\"", from); // Apply refused the values
        if (failed != std::string::npos) {
            w.why = "the generator failed: " + log.substr(failed > 3000 ? failed - 3000 : 0, 3500);
            return false;
        }
        if (!w.running() || std::chrono::steady_clock::now() >= until) {
            w.why = "no \"...toolpath calculated\" within the bound (Apply clicked " + std::to_string(clicks) +
                    " times)";
            return false;
        }
        if (clicks < 3 && std::chrono::steady_clock::now() >= retry) {
            if (w.elements().find("op_apply")) {
                printf("Apply started nothing in %.0f s: clicked again\n", roadsteps_applyretryseconds);
                if (!w.click("op_apply"))
                    return false;
                clicks++;
            }
            retry = std::chrono::steady_clock::now() + retryevery;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Export G-Code: the dialog open.
inline bool roadsteps_exportdialog(realwindow &w)
{
    return roadsteps_filemenu(w, "file_exportgcode") &&
           w.waitelements([](const realwindow_elements &e) { return e.find("exportgcode_exportas") != nullptr; },
                          roadsteps_clickseconds);
}

// Export As in the open dialog, the name through the seam: the program
// written, the dialog closed.
inline bool roadsteps_export(realwindow &w)
{
    const size_t from = w.log().size();
    if (!w.click("exportgcode_exportas"))
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(roadsteps_writeseconds);
    for (;;) {
        const std::string log = w.log();
        if (log.find("exported g-code", from) != std::string::npos)
            break;
        if (log.find("g-code export unsuccessful", from) != std::string::npos) {
            w.why = "the export was unsuccessful: " + log.substr(from, 3000);
            return false;
        }
        if (!w.running() || std::chrono::steady_clock::now() >= until) {
            w.why = "no \"exported g-code\" within the bound";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return w.waitelements([](const realwindow_elements &e) { return e.dialog == 0; }, roadsteps_clickseconds);
}

inline bool roadsteps_exportas(realwindow &w)
{
    return roadsteps_exportdialog(w) && roadsteps_export(w);
}

// The program written for a chosen name: in mode 1 "<name> #01 <operation>
// (<tool>).ngc" beside it.
inline std::filesystem::path roadsteps_written(const std::filesystem::path &chosen)
{
    const std::string prefix = chosen.stem().string() + " #01 ";
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(chosen.parent_path(), ec))
        if (e.path().filename().string().starts_with(prefix) && e.path().extension() == ".ngc")
            return e.path();
    return {};
}
