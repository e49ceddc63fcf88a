// The bodies of dialog 29 "Content Library", which filters, sorts and
// previews the library's catalogue and adds an entry to the canvas, and
// dialog 30 "Upload Layer", which names, describes and tags the selected
// layer for the library and checks it before the upload.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t conlibdialog_id = elementids_base(eid_conlibdialog); // element ids: this plus the place below
constexpr int32_t conlibdialog_rowheight = 56; // one list row
// What each dialog is for, at the head of its body beside the info button.
constexpr const char *conlibdialog_libraryheading = "Layers shared by other users: pick one to add it to the canvas.";
constexpr const char *conlibdialog_uploadheading = "Share the selected layer with other users.";

// The browser's view state that the library state does not hold.
struct conlibdialog_staterecord {
    int32_t categoryopen; // the category list is expanded
    int32_t tagsopen;     // the tag list is expanded
    int32_t shownselection; // the selection the details text was built for
    char details[256];      // category and tags of the selected entry
};
extern conlibdialog_staterecord conlibdialog_state;

void conlibdialog_library();
void conlibdialog_upload();
// Leading blanks and tabs dropped, every run of them one blank.
void conlibdialog_foldname(char *name);
// The upload checks in order, each failure reported through sys_error; 1
// when the upload may go on, with the name key and flags stored in the
// upload record.
int conlibdialog_confirm();
// The Content Library's and Upload Layer's entries, entered into the dialog
// table at start-up.
void conlibdialog_registerdialogs();
