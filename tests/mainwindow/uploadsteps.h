// Test helper for real runs: a raster-layer loaded through Add Layer (the
// file dialog's answer names the picture) and sent with Upload Layer, with a
// name typed after the layer's, a description and the first tag, up to the
// upload's question. The update run and the silent-host upload run share it.
#pragma once
#include "../online/libserver.h"
#include "realwindow.h"
#include "sys/config.h"
#include "testfolder.h"

#include <cstring>
#include <fstream>
#include <string>

// The start both runs share: a small gradient picture in the folder for the
// file dialog to answer with, and options that point the program at the
// loopback host on port with the message boxes answered in turn. False when
// the picture could not be made.
inline bool uploadsteps_options(const testfolder &work, int port, const char *answers, realwindow_options &opt)
{
    const std::string picture = libserver::magick("gradient:white-black", "png", 64, 48);
    if (picture.empty())
        return false;
    std::ofstream(work.path / "relief.png", std::ios::binary) << picture;
    opt.msgboxanswers = answers;
    opt.dialogpaths = work.at("relief.png");
    const std::string host = "127.0.0.1:" + std::to_string(port);
    opt.configure = [host](std::vector<uint8_t> &rec) {
        memcpy(rec.data() + cfg_onlinehost, host.c_str(), host.size() + 1);
    };
    return true;
}

// true once the question was asked, with *from the log's length before the
// click that asked it; false with *why saying which step failed.
inline bool uploadsteps_sendraster(realwindow &win, const std::string &description, double stepseconds, size_t *from,
                                   std::string *why)
{
    auto fail = [&](const std::string &step) {
        *why = step + ": " + win.why + "\n" + win.tail();
        return false;
    };
    *from = win.log().size();
    if (!win.click("canvas_addlayer") || !win.click("addlayer_loadraster"))
        return fail("Add Layer");
    if (!win.waitlog("...loaded image to layer[00]", stepseconds, *from) || !win.element("layer00group", stepseconds))
        return fail("the loaded layer");
    // The layer's actions show while it is selected.
    if (!win.element("rasterlayer_upload", 5) && !win.click("layer00"))
        return fail("selecting the layer");
    // The action is a label while any dialog is open, and on a loaded
    // machine Add Layer can still be closing when the click comes: clicked
    // again, within the step's bound, until the upload dialog shows.
    bool opened = false;
    for (int i = 0; i < 6 && !opened; i++) {
        if (!win.click("rasterlayer_upload"))
            return fail("Upload Layer");
        opened = win.element("upload_name", stepseconds / 6).has_value();
    }
    if (!opened)
        return fail("the upload dialog");
    if (!win.click("upload_name") || !win.key("End") || !win.type(" run") || !win.click("upload_description") ||
        !win.type(description) || !win.click("upload_tag00"))
        return fail("the upload's fields");
    // Upload Layer is a label until the dialog's preview is made.
    for (int tries = 0; tries < 3; tries++) {
        *from = win.log().size();
        if (!win.click("upload_upload"))
            return fail("the upload button");
        if (win.waitlog("msgbox seam: \"Upload Layer\"", 10, *from))
            return true;
    }
    return fail("the upload's question");
}
