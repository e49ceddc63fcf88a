// The GLSL of the seven programs of the project start, their load with every
// uniform location, and their release. The three surface programs share
// their lighting (normal from the depth texture, diffuse shade, specular
// highlight, bent colour gradient).
#include "project/surfaceshaders.h"

#include "render/shader.h"

#include <span>
#include <string>

// The seven program records are written only through the pointers that surface_programs and the
// uniform tables below hold to their fields. project_loadshaders fills each slot and location, and
// project_freeshaders resets them to -1. A field a draw reads that is not listed in a table is
// never set by this code, so a new uniform needs both its GLSL declaration and a row in its
// program's table.
project_slicesprogram project_slices;
// The depth pass is built from the same slices_vertex text as project_slices, whose gl_Position is
// declared invariant. Its fragments therefore land on the same depths as the shading pass's, and
// both discard through the one slices_above text.
project_slicedepthprogram project_slicedepth;
// The mesh program takes its heights from the mesh geometry. Its uniforms only feed the lighting
// and the gradient colour.
project_meshprogram project_mesh;
// The toolpath program reads two uniforms: stipple, for lines hidden behind the surface, and
// progress, the 0..1 place along the path that is compared with each vertex's decoded position.
project_toolpathprogram project_toolpath;
// The simulation program ray-marches the stock box through the depth texture and its proxy. Its
// camera vector uniform is spelled cam_vec, not camvec as in the slice and mesh programs.
project_simulationprogram project_simulation;
// The rasterbrush program has one uniform, alpha, which the vertex stage multiplies into the
// vertex colour's alpha.
project_rasterbrushprogram project_rasterbrush;
// The pathoverlap program has no uniforms. Its row in surface_programs gives an empty span, so
// load and forget touch only its slot.
project_pathoverlapprogram project_pathoverlap;

// The lighting the surface programs share. a is +1 for a heightfield and
// -1 for a depth map; beyond the texture's edge the field is taken at its
// floor (height 0, depth 1).
static const char surface_lighting[] = R"(
vec3 surface_normal(sampler2D tex, vec2 tc, vec3 isz, float a)
{
    float edge = 0.5 - a * 0.5;
    vec2 dx = vec2(2.0 * isz.x, 0.0);
    vec2 dy = vec2(0.0, 2.0 * isz.y);
    float sl = texture2D(tex, tc - dx).r;
    float sr = texture2D(tex, tc + dx).r;
    float sb = texture2D(tex, tc - dy).r;
    float st = texture2D(tex, tc + dy).r;
    if (tc.x < isz.x)
        sl = edge;
    else if (tc.x > 1.0 - isz.x)
        sr = edge;
    if (tc.y < isz.y)
        sb = edge;
    else if (tc.y > 1.0 - isz.y)
        st = edge;
    vec2 g = vec2(sl - sr, st - sb) * 0.5;
    return normalize(vec3(g, sqrt(1.0 - clamp(dot(g, g), 0.0, 1.0)) * isz.z)) * a;
}
float surface_shade(vec3 n, vec3 light, float weight)
{
    return mix(1.0, dot(n, light) * 0.75 + 0.3, weight * 0.5);
}
// specular: exponent, intensity, roughness; the roughness sets a
// Schlick-style geometry term that fades the highlight at grazing views.
float surface_specular(vec3 n, vec3 view, vec3 light, vec3 specular)
{
    vec3 v = normalize(view);
    float ndv = max(dot(n, -v), 0.0);
    float k = (1.0 - specular.z) * (1.0 - specular.z) * 0.5;
    float g = ndv / max(ndv * (1.0 - k) + k, 1e-6);
    return pow(max(dot(n, normalize(light - v)), 0.0), specular.x) * specular.y * g;
}
// Bends the 0..1 gradient parameter toward one end; v = 0.5 leaves it.
float surface_superbend(float x, float v)
{
    if (v < 0.5)
        return 1.0 - pow(1.0 - x, 1.0 / ((2.0 * v) * (2.0 * v)));
    return pow(x, 1.0 / ((2.0 * (1.0 - v)) * (2.0 * (1.0 - v))));
}
)";

// ---------------------------------------------------------------- canvas_slices

// A slice's height rides in its vertex colour, red the fine and green the
// coarse byte. The view direction is camvec in orthographic views; in
// perspective the eye-to-vertex direction turned back into model axes.
static const char slices_vertex[] = R"(#version 120
uniform vec3 camvec;
varying vec3 texcoord;
varying vec3 viewdir;
invariant gl_Position; // the depth pass and the shading pass meet on equal depths
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    texcoord.xy = (gl_TextureMatrix[0] * gl_MultiTexCoord0).xy;
    texcoord.z = (gl_Color.r + gl_Color.g * 255.0) / 256.0;
    vec3 eye = (gl_ModelViewMatrix * gl_Vertex).xyz;
    viewdir = dot(camvec, camvec) > 0.0 ? camvec : eye * mat3(gl_ModelViewMatrix);
}
)";

// Whether a slice's fragment lies above the relief and shows nothing. A is
// +1 for a heightfield and -1 for a depth map; the bottom slice of a
// heightfield and the top slice of a depth map always show. Both slice
// programs test with this one text, so the depth pass keeps exactly the
// fragments the shading pass would.
static const char slices_above[] = R"(
bool slices_above(sampler2D tex, vec3 tc, float a)
{
    if ((a > 0.0 && tc.z > 0.0) || (a < 0.0 && tc.z < 0.9999))
        return (texture2D(tex, tc.xy).r - tc.z) * a < 0.0;
    return false;
}
)";

// The text is assembled once at static initialisation: the version line first, because GLSL
// accepts the #version directive only before any other text. Then come the shared lighting and
// slices_above, so that main and the functions below find them already declared, as GLSL requires
// declaration before use. This string is defined above surface_programs in the same file, so it is
// constructed before that table stores its c_str(). The pointer stays valid because the string is
// never changed afterwards.
static const std::string slices_fragment = std::string("#version 120\n") + surface_lighting + slices_above + R"(
uniform sampler2D texdepth;
uniform sampler2D texselect;
uniform vec4 isize;
uniform vec3 light;
uniform vec3 specular;
uniform vec3 rgb1;
uniform vec3 rgb2;
uniform float stepsize;
uniform float bendcolor;
uniform vec3 psize;
uniform float grain_scale;
uniform vec3 grain_vector[3];
uniform vec3 grain_offset;
uniform vec3 grain_freq;
uniform vec3 grain_amp;
uniform vec3 grain_rad;
uniform vec3 grain_tubes;
varying vec3 texcoord;
varying vec3 viewdir;

const float PI = 3.14159265;

float D(vec2 p)
{
    return texture2D(texdepth, p).r;
}

// Value noise: hashes on the integer lattice, blended with smoothstep
// weights; the p variants wrap the lattice at a period.
float hash(float n)
{
    return fract(0.5 + sin(n * 123.0) * 123.321);
}
float hash2(vec2 p)
{
    return hash(p.x + hash(p.y) * 97.37131);
}
vec3 hash3d(vec3 p)
{
    return vec3(hash(p.x + hash(p.y + hash(p.z))), hash(p.y + hash(p.z + hash(p.x))),
                hash(p.z + hash(p.x + hash(p.y))));
}
float noise(float x)
{
    float i = floor(x);
    float f = fract(x);
    return mix(hash(i), hash(i + 1.0), f * f * (3.0 - 2.0 * f));
}
float pnoise2(vec2 p, vec2 period)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 w = f * f * (3.0 - 2.0 * f);
    float a = hash2(mod(i, period));
    float b = hash2(mod(i + vec2(1.0, 0.0), period));
    float c = hash2(mod(i + vec2(0.0, 1.0), period));
    float d = hash2(mod(i + vec2(1.0, 1.0), period));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}
// Five octaves, each at twice the frequency and half the weight.
float fractal(float x)
{
    return noise(x) * 0.5164 + noise(x * 2.0) * 0.2582 + noise(x * 4.0) * 0.1291 + noise(x * 8.0) * 0.0645 +
           noise(x * 16.0) * 0.0322;
}
float pfractal2(vec2 p, vec2 period)
{
    return pnoise2(p, period) * 0.5164 + pnoise2(p * 2.0, period * 2.0) * 0.2582 +
           pnoise2(p * 4.0, period * 4.0) * 0.1291 + pnoise2(p * 8.0, period * 8.0) * 0.0645 +
           pnoise2(p * 16.0, period * 16.0) * 0.0322;
}
// Squared distance to the nearest of one jittered point per lattice cell.
float voronoi(vec3 x)
{
    vec3 i = floor(x);
    vec3 f = fract(x);
    float best = 999.0;
    for (int z = -1; z <= 1; z++)
        for (int y = -1; y <= 1; y++)
            for (int k = -1; k <= 1; k++) {
                vec3 b = vec3(float(k), float(y), float(z));
                vec3 r = b + hash3d(i + b) * 0.99 - f;
                best = min(best, dot(r, r));
            }
    return best;
}

// Walks back along the view ray from the slice toward the surface, then
// closes in on it by halving the step.
vec3 slices_refine(vec3 tc, float a)
{
    vec3 d = normalize(viewdir * isize.xyz * vec3(1.0, -1.0, 1.0)) * stepsize * 0.3;
    for (int i = 0; i < 6; i++) {
        tc -= d;
        if (tc.x <= 0.0 || tc.x >= 1.0 || tc.y <= 0.0 || tc.y >= 1.0)
            break;
        float alpha = (D(tc.xy) - tc.z) * a;
        if (alpha < 0.0) {
            d *= 0.5;
            tc += d;
            for (int j = 0; j < 4; j++) {
                alpha = (D(tc.xy) - tc.z) * a;
                d *= 0.5;
                if (alpha < 0.0)
                    tc += d;
                else if (alpha > 0.0001)
                    tc -= d;
                else
                    break;
            }
            break;
        }
    }
    return tc;
}

// Growth rings around the grain axis, wobbled along and around it, with
// the pores of the wood; returns the gradient parameter and darkens shade.
// grain_rad.x scales the ring radius (0.5 leaves it as it is).
float slices_grain(vec3 tc, float a, inout float shade)
{
    if (a < 0.0)
        tc.z = 1.0 - tc.z;
    vec3 delta = ((tc - 0.5) * psize - grain_offset * max(psize.x, max(psize.y, psize.z)) * 2.0) * grain_scale;
    vec3 pos = vec3(dot(delta, grain_vector[0]), dot(delta, grain_vector[1]), dot(delta, grain_vector[2]));
    float seed = (noise(psize.x * 17.0) + noise(psize.y * 21.0) + noise(psize.z * 23.0)) * 13.371;
    float r = length(pos.xz) * (0.5 + grain_rad.x);
    float angle = mod(seed + (0.5 + atan(pos.z, pos.x) / PI) * 0.5 + 0.5, 1.0);
    float rv = r + noise(seed + r * grain_freq.x * 2.0) * grain_amp.x * (sqrt(1.0 + r / 2.0) - 1.0) * 0.1;
    float along = fractal(seed + pos.y * grain_freq.y * grain_freq.y * 0.1) * 2.0 - 1.0;
    rv *= 1.0 + along * grain_amp.y * grain_amp.y * 0.1;
    float pa = floor(1.0 + grain_freq.z * 40.0);
    float pb = floor(1.731 + grain_freq.z * 60.0);
    float av = (pfractal2(vec2(seed + pos.y * grain_freq.y * 0.1, angle * pa), vec2(2048.0, pa)) * 2.0 - 1.0) +
               (pfractal2(vec2(seed + pos.y * grain_freq.y * 0.2 + 17.1173, angle * pb), vec2(2048.0, pb)) * 4.0 - 2.0);
    rv *= 1.0 + av * grain_amp.z * grain_amp.z * 0.1;
    vec2 across = pos.xz * rv / (1.0 + r) * (grain_tubes.x * 25.0 + 5.0);
    float tubes = sin(voronoi(vec3(across, pos.y * (1.0 - grain_tubes.y))));
    tubes = 1.0 - (1.0 - tubes) * (1.0 - tubes);
    rv += tubes * 0.04;
    float gx = mod(rv * 2.0 + 1.0, 2.0) - 1.0;
    float f = pow(gx * gx, 32.0);
    float color = gx * (1.0 - f) * 0.5 + 0.5;
    color = 1.0 - color * color;
    shade *= mix(0.75 + 0.35 * tubes, 0.90 + 0.15 * tubes, color);
    return color;
}

// A fragment under the relief is seen through one of the block's four
// sides when the ray to it entered the block there, where the block holds
// material: it takes that side's outward normal. The depth texture cannot
// give it: a few texels in from the edge it gives the top's normal, in the
// edge texel a slant, and as the slices cross the edge texel the two
// alternate over the side in a lattice of light dots. The slice lies
// behind the side, by up to a slice's spacing along the ray; face is set
// to the point where the ray entered the side.
bool slices_side(vec3 tc, float a, out vec3 n, inout vec3 face)
{
    vec3 d = viewdir * isize.xyz * vec3(1.0, -1.0, 1.0);
    float t = 1e30;
    n = vec3(0.0);
    if (d.x > 0.0 && tc.x / d.x < t) {
        t = tc.x / d.x;
        n = vec3(-1.0, 0.0, 0.0);
    }
    if (d.x < 0.0 && (tc.x - 1.0) / d.x < t) {
        t = (tc.x - 1.0) / d.x;
        n = vec3(1.0, 0.0, 0.0);
    }
    // Texture rows run against the model's Y.
    if (d.y > 0.0 && tc.y / d.y < t) {
        t = tc.y / d.y;
        n = vec3(0.0, 1.0, 0.0);
    }
    if (d.y < 0.0 && (tc.y - 1.0) / d.y < t) {
        t = (tc.y - 1.0) / d.y;
        n = vec3(0.0, -1.0, 0.0);
    }
    if (t >= 1e30)
        return false;
    vec3 e = tc - d * t;
    if (e.z < 0.0 || e.z > 1.0 || (texture2D(texdepth, e.xy).r - e.z) * a < 0.0)
        return false;
    face = e;
    return true;
}

float lstep(float x0, float x1, float v)
{
    return clamp((v - x0) / (x1 - x0), 0.0, 1.0);
}

void main()
{
    vec3 tc = texcoord;
    float a = sign(isize.z);
    if (slices_above(texdepth, tc, a))
        discard;
    if (stepsize > 0.0)
        tc = slices_refine(tc, a);
    // The grain and the colour are taken at the face, on a side where the
    // ray entered it: at the slice behind, the wood's rings and pores were
    // those inside the stock, a speckle that moved with the slice count.
    // The texture reads stay at tc: they take their level of detail from
    // how their coordinates change from pixel to pixel, and coordinates
    // that jumped onto the side made the top's pixels along its edge read a
    // coarse level, a bright line.
    vec3 n, face = tc;
    if (!slices_side(tc, a, n, face))
        n = surface_normal(texdepth, tc.xy, isize.xyz, a);
    float shade = surface_shade(n, light, isize.w);
    float spec = surface_specular(n, viewdir, light, specular);
    float color;
    if (grain_scale != 0.0)
        color = slices_grain(face, a, shade);
    else
        color = surface_superbend(clamp(a > 0.0 ? face.z : 1.0 - face.z, 0.0, 1.0), bendcolor);
    vec3 rgb = mix(rgb1, rgb2, color);
    // Where the selection falls off, an 8-pixel red diamond pattern shows
    // through; a full selection (1) leaves the surface as it is.
    float k = texture2D(texselect, tc.xy).r;
    vec2 cell = abs(0.5 - fract(gl_FragCoord.xy / 8.0));
    float w = lstep(k - 0.25, k + 0.25, abs(1.0 - 2.0 * (cell.x + cell.y)));
    gl_FragColor = vec4(mix(rgb * shade * (1.0 - spec) + spec, vec3(shade * 0.6 + 0.4, 0.0, 0.0), w), 1.0);
}
)";

// The depth pass of the slice stack: the same slices and the same test of
// the relief, no shading. Its alpha is 1 so that the simulation pass's
// alpha test keeps what it keeps.
static const std::string slicedepth_fragment = std::string("#version 120\n") + slices_above + R"(
uniform sampler2D texdepth;
uniform vec4 isize;
varying vec3 texcoord;
void main()
{
    if (slices_above(texdepth, texcoord, sign(isize.z)))
        discard;
    gl_FragColor = vec4(1.0);
}
)";

// ---------------------------------------------------------------- canvas_mesh

static const char mesh_vertex[] = R"(#version 120
uniform vec3 camvec;
varying vec2 texcoord;
varying vec3 viewdir;
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    texcoord = (gl_TextureMatrix[0] * gl_MultiTexCoord0).xy;
    vec3 eye = (gl_ModelViewMatrix * gl_Vertex).xyz;
    viewdir = dot(camvec, camvec) > 0.0 ? camvec : eye * mat3(gl_ModelViewMatrix);
}
)";

// The mesh carries the heights; the texture gives the fine normals and
// the gradient parameter.
static const std::string mesh_fragment = std::string("#version 120\n") + surface_lighting + R"(
uniform sampler2D texdepth;
uniform vec3 light;
uniform vec3 specular;
uniform vec3 rgb1;
uniform vec3 rgb2;
uniform vec4 isize;
varying vec2 texcoord;
varying vec3 viewdir;
void main()
{
    vec3 n = surface_normal(texdepth, texcoord, isize.xyz, 1.0);
    float shade = surface_shade(n, light, isize.w);
    float spec = surface_specular(n, viewdir, light, specular);
    vec3 rgb = mix(rgb1, rgb2, clamp(texture2D(texdepth, texcoord).r, 0.0, 1.0));
    gl_FragColor = vec4(rgb * shade * (1.0 - spec) + spec, 1.0);
}
)";

// ---------------------------------------------------------------- toolpath

// A vertex's place along its toolpath (0..1) travels in the raw texture
// coordinates: the coarse part in s (x 4096), the fine part in t.
static const char toolpath_vertex[] = R"(#version 120
varying float pos;
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_FrontColor = gl_Color;
    pos = gl_MultiTexCoord0.s / 4096.0 + gl_MultiTexCoord0.t / (4096.0 * 4096.0);
}
)";

// The part already cut (before progress) turns to the inverted colour,
// faint; stipple marks lines hidden behind the surface with a 2-pixel
// checker of two faint alphas.
static const char toolpath_fragment[] = R"(#version 120
uniform int stipple;
uniform float progress;
varying float pos;
void main()
{
    vec4 c = gl_Color;
    if (pos < progress)
        c = vec4(1.0 - c.g, 1.0 - c.b, 1.0 - c.r, c.a * 0.15);
    if (stipple != 0) {
        vec2 q = floor(gl_FragCoord.xy / 2.0) + vec2(0.0, 1.0);
        c.a *= mod(q.x + q.y, 2.0) > 0.5 ? 0.3 : 0.1;
        c.rgb = c.rgb * 0.8 + 0.1;
    }
    gl_FragColor = c;
}
)";

// ---------------------------------------------------------------- simulation

// The stock's box is drawn; each fragment starts a ray where the box is
// entered, in map space: x, y over the depth-map 0..1, z from the bottom
// of the stock (0) to its top (1).
static const char simulation_vertex[] = R"(#version 120
uniform vec3 scale;
uniform vec3 offs;
uniform vec3 cam_vec;
varying vec3 mappos;
varying vec3 mapview;
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    mappos = gl_Vertex.xyz * scale + offs;
    vec3 eye = (gl_ModelViewMatrix * gl_Vertex).xyz;
    vec3 view = dot(cam_vec, cam_vec) > 0.0 ? cam_vec : eye * mat3(gl_ModelViewMatrix);
    mapview = view * scale;
}
)";

// The proxy holds the smallest depth of each block of proxysize x proxysize
// depth-map pixels, so the ray may skip down to that block's highest
// surface without leaving the block. Then 16 / step steps of step / 16
// along the ray's longest axis, and five halvings onto the surface.
static const std::string simulation_fragment = std::string("#version 120\n") + surface_lighting + R"(
uniform sampler2D depth;
uniform sampler2D proxy;
uniform vec3 scale;
uniform vec3 offs;
uniform float proxysize;
uniform float step;
uniform vec3 rgb1;
uniform vec3 rgb2;
uniform vec3 light;
uniform vec3 specular;
uniform vec4 isize;
uniform float bendcolor;
varying vec3 mappos;
varying vec3 mapview;

float sim_height(vec2 p)
{
    return 1.0 - texture2D(depth, p).r;
}

bool sim_inside(vec3 p)
{
    return all(greaterThanEqual(p, vec3(-0.0001))) && all(lessThanEqual(p, vec3(1.0001)));
}

// Advances p to the top of the highest surface in its proxy block, or to
// the block's side, whichever the ray meets first.
vec3 sim_start(vec3 p, vec3 dir)
{
    float top = 1.0 - texture2D(proxy, p.xy).r;
    if (dir.z >= 0.0 || p.z <= top)
        return p;
    float t = (top - p.z) / dir.z;
    vec2 block = proxysize * isize.xy;
    vec2 lo = floor(p.xy / block) * block;
    vec2 hi = lo + block;
    if (dir.x > 0.0)
        t = min(t, (hi.x - p.x) / dir.x);
    else if (dir.x < 0.0)
        t = min(t, (lo.x - p.x) / dir.x);
    if (dir.y > 0.0)
        t = min(t, (hi.y - p.y) / dir.y);
    else if (dir.y < 0.0)
        t = min(t, (lo.y - p.y) / dir.y);
    return p + dir * max(t, 0.0);
}

void main()
{
    vec3 dir = normalize(mapview);
    dir /= max(abs(dir.x), max(abs(dir.y), abs(dir.z)));
    vec3 d = dir * step / 16.0;
    float steps = min(16.0 / step, 1024.0);
    vec3 p = sim_start(mappos, dir);
    bool hit = false;
    int taken = 0;
    for (int i = 0; i < 1024; i++) {
        if (float(i) > steps || !sim_inside(p))
            break;
        if (p.z <= sim_height(p.xy)) {
            hit = true;
            break;
        }
        p += d;
        taken++;
    }
    if (!hit)
        discard;
    if (taken > 0) {
        vec3 above = p - d;
        for (int j = 0; j < 5; j++) {
            vec3 mid = (above + p) * 0.5;
            if (mid.z <= sim_height(mid.xy))
                p = mid;
            else
                above = mid;
        }
    }
    vec4 clip = gl_ModelViewProjectionMatrix * vec4((p - offs) / scale, 1.0);
    gl_FragDepth = (gl_DepthRange.diff * clip.z / clip.w + gl_DepthRange.near + gl_DepthRange.far) * 0.5;

    vec3 n = surface_normal(depth, p.xy, vec3(isize.xy, -abs(isize.z)), -1.0);
    float shade = surface_shade(n, light, isize.w);
    float spec = surface_specular(n, mapview, light, specular);
    vec3 rgb = mix(rgb1, rgb2, surface_superbend(clamp(1.0 - p.z, 0.0, 1.0), bendcolor));
    gl_FragColor = vec4(rgb * shade * (1.0 - spec) + spec, 1.0);
}
)";

// ---------------------------------------------------------------- rasterbrush, pathoverlap

static const char rasterbrush_vertex[] = R"(#version 120
uniform float alpha;
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_FrontColor = vec4(gl_Color.rgb, gl_Color.a * alpha);
}
)";

// Writes the interpolated vertex colour, whose alpha the vertex stage has already scaled. For
// example, a vertex alpha of 0.8 with the alpha uniform at 0.5 reaches the framebuffer as 0.4.
static const char rasterbrush_fragment[] = R"(#version 120
void main()
{
    gl_FragColor = gl_Color;
}
)";

// Passes the colour through unchanged. The diamond pattern is computed in the fragment stage from
// gl_FragCoord, so it stays fixed to the window while the strokes move. For example, at pixel
// centre 4.5, 4.5 the cell is 0.0625 on each axis, the sum 0.125 is below 0.5, and the colour
// shows. At 0.5, 0.5 the cell is 0.4375 on each axis, the sum is 0.875, and the pixel is
// transparent.
static const char pathoverlap_vertex[] = R"(#version 120
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_FrontColor = gl_Color;
}
)";

// Overlapping path strokes are marked with 8-pixel diamonds: inside each
// diamond the colour shows, between them it is transparent.
static const char pathoverlap_fragment[] = R"(#version 120
void main()
{
    vec2 cell = abs(0.5 - fract(gl_FragCoord.xy / 8.0));
    gl_FragColor = vec4(gl_Color.rgb, cell.x + cell.y < 0.5 ? gl_Color.a : 0.0);
}
)";

// ---------------------------------------------------------------- loading

struct surface_uniform {
    // The uniform's name exactly as its GLSL declares it. A name that differs from the declaration
    // is looked up as written and does not reach the uniform.
    const char *name;
    // Points into the program record's field. r_shaderuniformlocation writes it at load, and
    // surface_forget sets it to -1.
    int *location;
};

// One row per program: the texts to compile, where to store the program's slot, and which uniform
// locations to look up on it.
struct surface_program {
    // The name handed to r_loadshader together with the two texts.
    const char *name;
    // Vertex text. The slices program and its depth pass share slices_vertex.
    const char *vertex;
    // Fragment text. For the three programs assembled as std::string, this is the c_str() of a
    // static string that lives for the whole run.
    const char *fragment;
    // Where the program's slot is kept. A negative value after loading counts as a failed program
    // in project_loadshaders.
    int *slot;
    // A span over one of the static tables below. It is empty for pathoverlap.
    std::span<const surface_uniform> uniforms;
};

// Each uniform of the slices program, vertex and fragment stage alike, is looked up on the linked
// program. grain_vector is a vec3[3] array, so under OpenGL its bare name resolves to the location
// of element 0, and the other elements follow from it.
static const surface_uniform slices_uniforms[] = {
    {"texdepth", &project_slices.texdepth},       {"texselect", &project_slices.texselect},
    {"isize", &project_slices.isize},             {"light", &project_slices.light},
    {"specular", &project_slices.specular},       {"rgb1", &project_slices.rgb1},
    {"rgb2", &project_slices.rgb2},               {"camvec", &project_slices.camvec},
    {"stepsize", &project_slices.stepsize},       {"bendcolor", &project_slices.bendcolor},
    {"psize", &project_slices.psize},             {"grain_scale", &project_slices.grain_scale},
    {"grain_vector", &project_slices.grain_vector}, {"grain_offset", &project_slices.grain_offset},
    {"grain_freq", &project_slices.grain_freq},   {"grain_amp", &project_slices.grain_amp},
    {"grain_rad", &project_slices.grain_rad},     {"grain_tubes", &project_slices.grain_tubes},
};

// The depth pass looks up only the two uniforms its fragment reads. Its shared vertex text
// declares camvec, but that uniform is not looked up for this program.
static const surface_uniform slicedepth_uniforms[] = {
    {"texdepth", &project_slicedepth.texdepth},
    {"isize", &project_slicedepth.isize},
};

// isize feeds both the sampling step of surface_normal (xyz) and the weight of the diffuse shade
// (w). camvec is read by the vertex stage only.
static const surface_uniform mesh_uniforms[] = {
    {"texdepth", &project_mesh.texdepth}, {"light", &project_mesh.light}, {"specular", &project_mesh.specular},
    {"rgb1", &project_mesh.rgb1},         {"rgb2", &project_mesh.rgb2},   {"isize", &project_mesh.isize},
    {"camvec", &project_mesh.camvec},
};

// stipple is an int and is tested only against 0. progress is compared with the position decoded
// from the two texture coordinates, so fragments before it turn faint.
static const surface_uniform toolpath_uniforms[] = {
    {"stipple", &project_toolpath.stipple},
    {"progress", &project_toolpath.progress},
};

// scale and offs are read by both stages: the vertex stage maps the box into map space, and the
// fragment stage maps the hit point back for gl_FragDepth. Both stages must therefore see the same
// values within one draw.
static const surface_uniform simulation_uniforms[] = {
    {"depth", &project_simulation.depth},         {"proxy", &project_simulation.proxy},
    {"scale", &project_simulation.scale},         {"offs", &project_simulation.offs},
    {"proxysize", &project_simulation.proxysize}, {"step", &project_simulation.step},
    {"rgb1", &project_simulation.rgb1},           {"rgb2", &project_simulation.rgb2},
    {"light", &project_simulation.light},         {"specular", &project_simulation.specular},
    {"cam_vec", &project_simulation.cam_vec},     {"isize", &project_simulation.isize},
    {"bendcolor", &project_simulation.bendcolor},
};

// The only uniform of the brush outline program, its opacity factor.
static const surface_uniform rasterbrush_uniforms[] = {
    {"alpha", &project_rasterbrush.alpha},
};

// In the order of the project start.
static const surface_program surface_programs[] = {
    {"canvas_slices", slices_vertex, slices_fragment.c_str(), &project_slices.slot, slices_uniforms},
    {"canvas_slicedepth", slices_vertex, slicedepth_fragment.c_str(), &project_slicedepth.slot, slicedepth_uniforms},
    {"canvas_mesh", mesh_vertex, mesh_fragment.c_str(), &project_mesh.slot, mesh_uniforms},
    {"toolpath", toolpath_vertex, toolpath_fragment, &project_toolpath.slot, toolpath_uniforms},
    {"simulation", simulation_vertex, simulation_fragment.c_str(), &project_simulation.slot, simulation_uniforms},
    {"rasterbrush", rasterbrush_vertex, rasterbrush_fragment, &project_rasterbrush.slot, rasterbrush_uniforms},
    {"pathoverlap", pathoverlap_vertex, pathoverlap_fragment, &project_pathoverlap.slot, {}},
};

// Sets every slot and every uniform location to -1, so the records no longer hold any program.
static void surface_forget()
{
    // Walks all seven rows in table order.
    for (const surface_program &p : surface_programs) {
        *p.slot = -1;
        // For pathoverlap the span is empty, so only its slot is reset.
        for (const surface_uniform &u : p.uniforms)
            *u.location = -1;
    }
}

// Loads the programs in table order and attempts every one, even after an earlier one has failed.
// A failure therefore still leaves the others loaded and usable. Returns 1 only when every slot is
// non-negative.
int project_loadshaders()
{
    // Starts at 1 and is ANDed with each program's outcome, so a single failure makes it 0.
    int linked = 1;
    // Each program is loaded and its uniforms are looked up before moving on to the next row.
    for (const surface_program &p : surface_programs) {
        *p.slot = r_loadshader(p.name, p.vertex, p.fragment);
        // The lookups run on whatever slot r_loadshader returned, including a negative one.
        for (const surface_uniform &u : p.uniforms)
            *u.location = r_shaderuniformlocation(*p.slot, u.name);
        // For example, slots 2, 5 and -1 give 1 & 1 & 0, which is 0.
        linked &= *p.slot >= 0;
    }
    // On 0, the programs that did load keep their slots until project_freeshaders releases them.
    return linked;
}

// Releases each program's slot as it stands, then clears the records.
void project_freeshaders()
{
    // Hands every slot to r_freeshader, whatever value loading left in it.
    for (const surface_program &p : surface_programs)
        r_freeshader(*p.slot);
    // Must come after the loop: it overwrites the slots that the loop reads to free the programs.
    surface_forget();
}
