// Interactive tutorials: the scripts read from the tutorials folder, the
// running tutorial as the element model sees it (the current step, the
// element name it asks for, the match of a named element against it and the
// step change with its image), and the start and end of a tutorial. The
// dialog that lists them and the bar that shows a step belong to the main
// window, which also gives the start its project and mode through hooks.
#pragma once
#include <cstdint>

constexpr int tut_maxsteps = 256;
constexpr int tut_maxscripts = 100; // names the index may list
constexpr int tut_maxname = 128; // a formatted element name, terminator included

struct tut_step {
    char *text1;
    char *text2;
    char *image;
    char *element; // the element name the step asks for; null none
};

struct tut_script {
    char *name;
    char *description;
    char *project;
    tut_step steps[tut_maxsteps];
    int32_t stepcount;
};

extern tut_script *tut_scripts;
extern int32_t tut_count;
extern int32_t tut_current;   // running tutorial, -1 none
extern int32_t tut_stepindex;
extern int32_t tut_stepcount;
extern int32_t tut_hit;       // the element just named is the step's
extern int32_t tut_highlightseen; // some element matched in this frame
extern int32_t tut_steptexture;   // texture slot of the step image, -1 none
extern int32_t tut_stepimagesize[2];
// The folder of the index, the scripts, their images and projects, relative
// to the program folder; tests aim it at a scratch folder.
extern const char *tut_folder;

// What starting a tutorial does outside the toolkit: the main window
// switches to the canvas mode without a side panel, and loads the script's
// project ("<folder>/<file>") or, for a null path, starts a new one.
// Either may be null (nothing done).
extern void (*tut_enterhook)();
extern void (*tut_projecthook)(const char *path);

// Reads the index and every script it names into tut_scripts, which holds
// no records yet (tut_freeall frees them first).
void tut_loadall();
// Frees every tutorial record with its strings.
void tut_freerecords();
// Frees every tutorial record with its strings and reads them again; a
// running tutorial that the new records no longer hold ends.
void tut_freeall();
// Makes step n current, held to the tutorial's steps, and loads its image.
void gui_tutorialstep(int n);
// Asks, then starts tutorial index at its first step.
void gui_starttutorial(int index);
// Ends the running tutorial and frees its step image.
void tut_stop();
// The match of a named element, run by gui_elementid with the formatted name
// (null for a name that cannot match: a pending hit is still cleared).
void tut_match(const char *formatted);
// 0 when no name made from the format can be the current step's element:
// its text before the first '%' differs from the element's start, or a
// format without '%' differs from it.
int tut_mightmatch(const char *format);
// 1 when a tutorial runs and its current step names an element.
int tut_wantsname();
