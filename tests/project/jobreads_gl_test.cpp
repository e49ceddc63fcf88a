// The map of what each job reads, held to what a texture refresh really
// reads: a raster-layer's display texture made by its job on a worker with
// the shared context, every table its map entry does not name made
// unreadable (testpoison.h), beside a paths-layer, an entry's step images,
// the simulation's size and a raster selection, so that every table has
// storage to poison. Only the job's own count is read meanwhile.
#include "geom/path.h"
#include "img/image.h"
#include "project/busy.h"
#include "project/layertex.h"
#include "project/project.h"
#include "project/transform.h"
#include "project/undo.h"
#include "render/glcontext.h"
#include "project/layertexfixture.h"
#include "render/texture.h"
#include "sys/frame.h"
#include "sys/thread.h"
#include "testpoison.h"

#include <SDL.h>

#include <cstring>

namespace {

class JobReadsGl : public LayerTexFixture {
protected:
    void SetUp() override
    {
        LayerTexFixture::SetUp();
        if (HasFatalFailure())
            return;
        layer_shading = 1;
        project_layer &r = project.layers[0];
        r.type = layer_raster;
        r.size[0] = r.size[1] = 3.2f;
        r.size[2] = 1.0f;
        r.data.img = img_allocfloat("r", 16, 16);
        for (int i = 0; i < 256; i++)
            ((float *)r.data.img->pixels)[i] = (float)(i % 16) / 16.0f;
        project_layer &p = project.layers[1];
        p.type = layer_paths;
        p.size[0] = p.size[1] = 1.0f;
        p.data.pth = path_new();
        const int c = path_newcurve(p.data.pth);
        const float a[3] = {0, 0, 0}, b[3] = {0.2f, 0.3f, 0};
        path_prependknot(p.data.pth, c, a);
        path_prependknot(p.data.pth, c, b);
        selectionmap = img_allocfloat("sel", 20, 20);
        for (projsimstep &s : project.ops[1].steps)
            s.img = img_allocfloat("step", 4, 4);
        sim_width = sim_height = 16;
    }
    void TearDown() override
    {
        for (projsimstep &s : project.ops[1].steps) {
            img_free(s.img);
            s.img = nullptr;
        }
        img_free(selectionmap);
        selectionmap = nullptr;
        img_free(project.layers[0].data.img);
        path_free(project.layers[1].data.pth);
        memset(project.layers, 0, sizeof(project.layers));
        sim_width = sim_height = 0;
        freetextures();
        stopworkercontext();
    }
};

// The shaded texture of the raster-layer, made and handed over.
TEST_F(JobReadsGl, ATextureRefreshReadsOnlyWhatItsMapNames)
{
    ASSERT_TRUE(testpoison_ready()) << "the sanitizer build has no sanitizer runtime";
    {
        testpoison_scope poisoned(owner_texrefresh);
        SCOPED_TRACE(poisoned.names());
        ASSERT_GE(layer_refreshtexture(0), 0);
        for (int i = 0; i < 20000 && layer_texrefreshes.load() != 0; i++)
            SDL_Delay(1);
    }
    EXPECT_EQ(layer_texrefreshes.load(), 0);
    const int tex = layer_activetexture.load();
    ASSERT_GE(tex, 0) << "no texture was handed over";
    EXPECT_EQ(r_textures[tex].width, 16);
    r_freetexture(tex);
    layer_activetexture.store(-1);
}

} // namespace
