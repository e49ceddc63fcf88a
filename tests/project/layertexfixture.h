// The fixture of the layer display texture's GL tests: real workers sharing
// the window's context, the image and frame mutexes held as the program
// holds them, and an empty 8 x 6 x 2 project at 10 pixels an inch.
#pragma once

#include "project/layer.h"
#include "project/layertex.h"
#include "project/project.h"
#include "render/glworkers.h"
#include "sys/frame.h"
#include "sys/thread.h"

#include <SDL.h>

#include <cstring>

class LayerTexFixture : public GlWorkersTest<3, true> {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        r_defaultstate();
        r_cleartextures();
        ASSERT_EQ(startworkercontext(), 1) << SDL_GetError();
        memset(project.layers, 0, sizeof(project.layers));
        project.scale = 1.0f;
        project.ppi = 10;
        project.size[0] = 8.0f, project.size[1] = 6.0f, project.size[2] = 2.0f;
        job_refreshtexture = job_layerrefreshtex;
        layer_shading = 0;
        layer_activetexture.store(-1);
    }
};
