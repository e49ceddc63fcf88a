// Test helper: a rest pass after a real roughing. The roughing's cut
// depthmap is drawn by the simulation's own job (makemap), from which
// cam_setrest builds the rest surface as the program does; the fixture
// gives back the simulation, the surface and the depthmap's size setting.
#pragma once
#include "cam/simsize.h"
#include "cam/simulate.h"
#include "parallelfixture.h"
#include "sys/config.h"

class RestFixture : public ParallelTest {
protected:
    int savedres = 0;
    void SetUp() override
    {
        ParallelTest::SetUp();
        savedres = cfg_geti(cfg_simresolution);
    }
    void TearDown() override
    {
        sim_freesteps(project.ops[0]);
        project.ops[0].camop = -1;
        project.ops[0].include = 0;
        cam_ops[0].toolpath = -1;
        img_free(cam_restsurface);
        cam_restsurface = nullptr;
        cfg_seti(cfg_simresolution, savedres);
        ParallelTest::TearDown();
    }
    // The roughing's slot as project operation 0 on tool 1, its cut
    // depthmap made by the simulation's job.
    static bool makemap(int slot)
    {
        cam_ops[0].toolpath = slot, cam_ops[0].tool = 1, cam_ops[0].generating = 0;
        projop &e = project.ops[0];
        e.camop = 0, e.include = 1, e.created = 1.0f;
        sim_depthmapsize();
        sim_jobcount = 1;
        e.simbusy = 1;
        job_projgenopsimimage(&e);
        return e.simulation != nullptr;
    }
};
