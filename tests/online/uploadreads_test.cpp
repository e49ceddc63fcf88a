// The map of what each job reads, held to what an upload's preparation
// really reads: the confirmed upload copies the layer on the main thread,
// and its job packs the copies with every table its map entry does not
// name made unreadable (testpoison.h), beside a paths-layer, an entry's
// step images, the simulation's size and a raster selection. The job is
// queued before its workers start, so it is poisoned from its first
// instruction on; the main thread reads only the job's flag meanwhile.
#include "../project/undofixture.h"
#include "online/conlib.h"
#include "online/upload.h"
#include "online/uploadprep.h"
#include "project/busy.h"
#include "project/layer.h"
#include "sys/mem.h"
#include "testpoison.h"
#include "workerpool.h"

#include <SDL.h>

#include <gtest/gtest.h>

namespace {

class UploadReads : public UndoProject {
protected:
    void TearDown() override
    {
        for (projsimstep &s : project.ops[1].steps) {
            img_free(s.img);
            s.img = nullptr;
        }
        sys_free(conlib_upload.info);
        sys_free(conlib_upload.data);
        conlib_upload.info = conlib_upload.data = nullptr;
        conlib_upload.infosize = conlib_upload.datasize = 0;
        conlib_upload.slot = -1;
        conlib_upload.job.store(-1);
        img_free(conlib_layup.preview);
        conlib_layup.preview = nullptr;
        sim_width = sim_height = 0;
        UndoProject::TearDown();
    }
};

TEST_F(UploadReads, AnUploadsPreparationReadsOnlyWhatItsMapNames)
{
    ASSERT_TRUE(testpoison_ready()) << "the sanitizer build has no sanitizer runtime";
    const int raster = project_layeralloc(layer_raster);
    ASSERT_GE(raster, 0);
    project_layer &l = project.layers[raster];
    l.data.img = img_allocfloat("field", 48, 32);
    for (int i = 0; i < 48 * 32; i++)
        ((float *)l.data.img->pixels)[i] = (float)(i % 48) / 48.0f;
    l.size[0] = 6.0f, l.size[1] = 4.0f, l.size[2] = 1.0f;
    ASSERT_GE(pathslayer(2, 0.5f), 0);
    selectionmap = img_allocfloat("sel", 20, 20);
    for (projsimstep &s : project.ops[1].steps)
        s.img = img_allocfloat("step", 4, 4);
    sim_width = sim_height = 16;
    conlib_layuprecord &u = conlib_layup;
    u.layer = raster;
    u.flags = 0;
    snprintf(u.name, sizeof(u.name), "%s", "Relief");
    snprintf(u.description, sizeof(u.description), "%s", "A relief.");
    u.preview = img_alloc("preview", 40, 30, 3);
    u.previewjob.store(-1);
    conlib_upload.slot = -1;
    conlib_upload.job.store(-1);

    workerpool_start(0);
    ASSERT_EQ(conlib_prepareupload(), 1) << log.text();
    bool finished = false;
    {
        testpoison_scope poisoned(owner_upload);
        SCOPED_TRACE(poisoned.names());
        sys_threadsstart(2);
        for (int i = 0; i < 12000 && conlib_upload.job.load() != -1; i++)
            SDL_Delay(5);
        finished = conlib_upload.job.load() == -1;
    }
    workerpool_stop();
    EXPECT_TRUE(finished) << "the preparation never ended";
    EXPECT_GT(conlib_upload.datasize, 0) << log.text();
    EXPECT_GT(conlib_upload.infosize, 0);
}

} // namespace
