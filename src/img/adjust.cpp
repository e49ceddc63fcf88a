// Scalar-field adjustments. The anti-aliased threshold is the building block
// of smooth quantisation: each level's threshold is blended in with weight
// 1 / levels. The anti-aliasing filter works on absolute height steps (0.1),
// since the fields are heights, not perceived brightness.
#include "img/adjust.h"

#include "img/bands.h"
#include "img/blend.h"
#include "img/picread.h"
#include "img/resample.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

image *img_scalarclamp(const image *img, float scale, float offset)
{
    if (!img_isscalar(img, "img_scalarclamp"))
        return nullptr;
    image *out = img_allocderived(img, img_namemodb, img->width, img->height, 4);
    if (!out) {
        sys_error("img_scalarclamp: failed to allocate image for returning");
        return nullptr;
    }
    const float *src = (const float *)img->pixels;
    float *dst = (float *)out->pixels;
    size_t count = (size_t)img->width * img->height;
    for (size_t i = 0; i < count; i++)
        dst[i] = src[i] * scale + offset;
    return out;
}

// True, with a line, when the program quits: a field of a loaded picture
// is levelled on a worker, and at 11585^2 the two passes take seconds a
// quit must not wait for.
static bool img_levelquit()
{
    if (!img_decodequit())
        return false;
    sys_log("img_scalarautolevel: stopped, the program is quitting");
    return true;
}

image *img_scalarautolevel(const image *img)
{
    if (!img_isscalar(img, "img_scalarautolevel"))
        return nullptr;
    const float *p = (const float *)img->pixels;
    const size_t count = (size_t)img->width * img->height;
    const size_t band = (size_t)img_quitpixels;
    float lo = 99999.0f, hi = -99999.0f;
    for (size_t from = 0; from < count; from += band) {
        if (img_levelquit())
            return nullptr;
        for (size_t i = from; i < std::min(from + band, count); i++) {
            lo = p[i] < lo ? p[i] : lo;
            hi = p[i] > hi ? p[i] : hi;
        }
    }
    float range = hi - lo;
    if (!(range > 0.0001f)) {
        image *copy = img_copy(img);
        if (!copy)
            sys_error("img_scalarautolevel: failed to allocate image for returning");
        return copy;
    }
    sys_log("scalarautolevel min:%f max:%f", lo, hi);
    image *out = img_allocderived(img, img_namemodb, img->width, img->height, 4);
    if (!out) {
        sys_error("img_scalarautolevel: failed to allocate image for returning");
        return nullptr;
    }
    // The map of img_scalarclamp (img, k, -lo k), a band at a time.
    const float k = 1.0f / range, offset = -lo * k;
    float *dst = (float *)out->pixels;
    for (size_t from = 0; from < count; from += band) {
        if (img_levelquit()) {
            img_free(out);
            return nullptr;
        }
        for (size_t i = from; i < std::min(from + band, count); i++)
            dst[i] = p[i] * k + offset;
    }
    return out;
}

// The anti-aliased threshold of one pixel, from its 3 x 3 window clipped to
// the field. Values equal to the level count on neither side.
static float img_athpixel(const float *p, int w, int h, int x, int y, float level, int centre)
{
    int nb = 0, na = 0;
    float sb = 0.0f, sa = 0.0f;
    for (int j = (y > 0 ? y - 1 : 0); j <= (y < h - 1 ? y + 1 : h - 1); j++) {
        for (int i = (x > 0 ? x - 1 : 0); i <= (x < w - 1 ? x + 1 : w - 1); i++) {
            float v = p[(size_t)j * w + i];
            if (v < level) {
                nb++;
                sb += v;
            } else if (v > level) {
                na++;
                sa += v;
            }
        }
    }
    if (nb == 0)
        return 1.0f;
    if (na == 0)
        return 0.0f;
    float d = sa / (float)na - sb / (float)nb;
    float v = p[(size_t)y * w + x] - level;
    float r = (double)d > 0.00001 ? v / d : v;
    return r + (centre ? 0.5f : 0.0f);
}

image *img_scalarath(const image *img, float level, int centre)
{
    if (!img_isscalar(img, "img_scalarath"))
        return nullptr;
    image *out = img_allocderived(img, img_nameath, img->width, img->height, img->bytesperpixel);
    if (!out)
        return nullptr;
    const float *p = (const float *)img->pixels;
    float *dst = (float *)out->pixels;
    int w = img->width, h = img->height;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[(size_t)y * w + x] = img_athpixel(p, w, h, x, y, level, centre);
    return out;
}

static image *img_quantizehard(const image *img, int levels)
{
    image *out = img_copy(img);
    if (!out)
        return nullptr;
    float s = (float)(1.0 / levels);
    float *p = (float *)out->pixels;
    size_t count = (size_t)img->width * img->height;
    for (size_t i = 0; i < count; i++)
        p[i] = std::floor(p[i] / s + 0.5f) * s;
    return out;
}

static image *img_quantizesmooth(const image *img, int levels)
{
    image *out = img_allocderived(img, img_nameqnt, img->width, img->height, 4);
    if (!out)
        return nullptr;
    for (int i = 0; i < levels; i++) {
        image *t = img_scalarath(img, (float)((i + 0.5) / levels), 0);
        if (!t) {
            img_free(out);
            return nullptr;
        }
        img_clampunit(t->width * t->height, (float *)t->pixels);
        img_scalarblend(out, t, img_blendadditive, 1.0f / (float)levels);
        img_free(t);
    }
    return out;
}

image *img_scalarquantize(const image *img, int levels, int smooth)
{
    if (!img_isscalar(img, "img_scalarquantize"))
        return nullptr;
    if (levels <= 0) {
        sys_log("img_scalarquantize: %d levels, need at least 1", levels);
        return nullptr;
    }
    return smooth ? img_quantizesmooth(img, levels) : img_quantizehard(img, levels);
}

// The 3 x 3 neighbourhood of an interior pixel.
struct img_fxaawindow {
    float m, n, s, w, e, nw, ne, sw, se;
};

static img_fxaawindow img_fxaaread(const float *p, int width, int x, int y)
{
    const float *up = p + (size_t)(y - 1) * width, *row = up + width, *down = row + width;
    return {row[x], up[x], down[x], row[x - 1], row[x + 1], up[x - 1], up[x + 1], down[x - 1], down[x + 1]};
}

// Steps from (x, y) by (dx, dy), at most 64 times, until the sample differs
// from the local mean a by at least q; returns the steps taken and leaves
// the last difference in e.
static int img_fxaasearch(const image *img, float x, float y, float dx, float dy, float a, float q, float &e)
{
    int steps = 0;
    do {
        steps++;
        x += dx;
        y += dy;
        e = img_samplescalar(img, x, y) - a;
    } while (steps < 64 && !(std::fabs(e) >= q));
    return steps;
}

// The sub-pixel offset used when the edge ends give none: how far the pixel
// stands out from its weighted neighbourhood, relative to the local range.
static float img_fxaasubpixel(const img_fxaawindow &c, float range)
{
    double mean = (2.0 * ((double)c.n + c.s + c.w + c.e) + c.nw + c.ne + c.sw + c.se) / 12.0;
    double r = std::fabs(mean - c.m) / range;
    if (!(r > 0.0))
        return 0.0f;
    if (r >= 1.0)
        return 0.5f;
    double k = r * r * (2.0 * r - 3.0);
    return (float)(k * k * 0.5);
}

static float img_fxaapixel(const image *img, int x, int y)
{
    img_fxaawindow c = img_fxaaread((const float *)img->pixels, img->width, x, y);
    float hi = std::fmax(std::fmax(std::fmax(c.m, c.n), std::fmax(c.s, c.w)), c.e);
    float lo = std::fmin(std::fmin(std::fmin(c.m, c.n), std::fmin(c.s, c.w)), c.e);
    float range = hi - lo;
    if ((double)range < 0.1)
        return c.m;
    float across = std::fabs(c.nw + c.sw - 2.0f * c.w) + 2.0f * std::fabs(c.n + c.s - 2.0f * c.m) +
                   std::fabs(c.ne + c.se - 2.0f * c.e);
    float along = std::fabs(c.nw + c.ne - 2.0f * c.n) + 2.0f * std::fabs(c.w + c.e - 2.0f * c.m) +
                  std::fabs(c.sw + c.se - 2.0f * c.s);
    bool horizontal = across > along;
    float p = horizontal ? c.n : c.w, q = horizontal ? c.s : c.e;
    float gp = std::fabs(p - c.m), gq = std::fabs(q - c.m);
    bool back = gp > gq;
    float d = back ? -1.0f : 1.0f, o = back ? -0.5f : 0.5f, g = back ? gp : gq;
    float a = ((back ? p : q) + c.m) * 0.5f;
    float threshold = (float)(0.1 * (double)g);
    float x0 = (float)x + (horizontal ? 0.0f : o), y0 = (float)y + (horizontal ? o : 0.0f);
    float stepx = horizontal ? 1.0f : 0.0f, stepy = horizontal ? 0.0f : 1.0f;
    float e1, e2;
    float dn = (float)img_fxaasearch(img, x0, y0, -stepx, -stepy, a, threshold, e1);
    float dp = (float)img_fxaasearch(img, x0, y0, stepx, stepy, a, threshold, e2);
    // The nearer end of the edge decides, and only when the pixel lies on the
    // other side of the mean from what that end found.
    bool edge = dp > dn ? e1 * (c.m - a) < 0.0f && dn > 0.0f : e2 * (c.m - a) < 0.0f && dp > 0.0f;
    float nearer = dp > dn ? dn : dp;
    float offset = edge ? 0.5f - nearer / (dp + dn) : img_fxaasubpixel(c, range);
    return horizontal ? img_samplescalar(img, (float)x, (float)y + offset * d)
                      : img_samplescalar(img, (float)x + offset * d, (float)y);
}

// A band of the filter's rows: each pixel reads only the source, so the
// bands run on the workers side by side.
struct fxaa_band {
    const image *img;
    float *dst;
    int row0, row1, done;
};

// Which of the four interior pixels at x .. x + 3 of row y are flat: their
// own value and its four neighbours span less than 0.1, where the filter
// returns the pixel as it is. A bit per pixel; none when a value is NaN (the
// filter's fmax and fmin pass over NaN, the packed max and min do not).
static int img_fxaaflat4(const float *row, int width, int x)
{
    const float *up = row - width, *down = row + width;
    const __m128 m = _mm_loadu_ps(row + x), n = _mm_loadu_ps(up + x), s = _mm_loadu_ps(down + x);
    const __m128 w = _mm_loadu_ps(row + x - 1), e = _mm_loadu_ps(row + x + 1);
    const __m128 ordered =
        _mm_and_ps(_mm_and_ps(_mm_cmpord_ps(m, n), _mm_cmpord_ps(s, w)), _mm_cmpord_ps(e, e));
    const __m128 hi = _mm_max_ps(_mm_max_ps(_mm_max_ps(m, n), _mm_max_ps(s, w)), e);
    const __m128 lo = _mm_min_ps(_mm_min_ps(_mm_min_ps(m, n), _mm_min_ps(s, w)), e);
    // The range is taken in float and compared in double, as the filter does.
    const __m128 range = _mm_sub_ps(hi, lo);
    const __m128d tenth = _mm_set1_pd(0.1);
    const int low = _mm_movemask_pd(_mm_cmplt_pd(_mm_cvtps_pd(range), tenth));
    const int high = _mm_movemask_pd(_mm_cmplt_pd(_mm_cvtps_pd(_mm_movehl_ps(range, range)), tenth));
    return (low | high << 2) & _mm_movemask_ps(ordered);
}

static void job_fxaa(void *arg)
{
    fxaa_band *b = (fxaa_band *)arg;
    const image *img = b->img;
    const float *src = (const float *)img->pixels;
    const int w = img->width, h = img->height;
    for (int y = b->row0; y < b->row1; y++) {
        const size_t row = (size_t)y * w;
        const bool edge = y == 0 || y == h - 1;
        int x = 0;
        for (; x < w; x++) {
            // Past the first pixel, flat runs four at a time.
            if (!edge && x > 0 && x + 4 <= w - 1) {
                const int flat = img_fxaaflat4(src + row, w, x);
                if (flat == 15) {
                    std::memcpy(b->dst + row + x, src + row + x, 4 * sizeof(float));
                    x += 3;
                    continue;
                }
            }
            bool border = edge || x == 0 || x == w - 1;
            b->dst[row + x] = border ? src[row + x] : img_fxaapixel(img, x, y);
        }
    }
    img_banddone(b->done);
}

image *img_scalarfxaa(const image *img)
{
    if (!img_isscalar(img, "img_scalarfxaa"))
        return nullptr;
    image *out = img_allocderived(img, img_namefxa, img->width, img->height, 4);
    if (!out) {
        sys_error("img_scalarfxaa: failed to allocate output image buffer");
        return nullptr;
    }
    float *dst = (float *)out->pixels;
    if (!img_bands<fxaa_band>(img_bandsresample, 0, img->height, "fxaa[%d] %d->%d", job_fxaa,
                              [&](const img_bandrange &) {
                                  fxaa_band b;
                                  b.img = img;
                                  b.dst = dst;
                                  return b;
                              }))
        return nullptr; // a stuck band may still write the result: it is left to it
    return out;
}
