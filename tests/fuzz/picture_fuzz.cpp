// Fuzz target of the picture readers: the bytes go every way the image
// loader sends a file by its extension. JPG, PNG, BMP, GIF, TIF and WEBP go
// through the header check and sys_loadimagemem, which tells them by their
// signature (as the content library's previews do too), TGA the same way
// named as TGA, since it has none; SVG and QCSF through img_load itself, from
// a file of that extension. Raster decodes are bounded as a preview's are
// (4096 x 4096), and fields to the same size, so a run stays far below the
// fuzzer's allocation limit whatever a picture honestly declares; an SVG is
// rasterised at 4 Mpx at most. Whatever the bytes, a read must end without a fault, a leak or a
// huge allocation, and a picture it accepts keeps to the bounds.
//
// KERFMILL_FUZZ_FORMAT (jpg, png, bmp, gif, tif, webp, tga, svg or qcsf)
// points a run at one format: the bytes take that format's way alone, and
// bytes that open with another format's signature are passed over, so that a
// run from that format's seeds (picture_seeds/<format>/) keeps to it.
// Unset, every input goes every way.
#include "img/image.h"
#include "img/imagefile.h"
#include "img/png.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The formats and the signatures the decoder tells them by; TGA, SVG and
// QCSF have none it reads.
struct fuzz_format {
    const char *ext;
    const char *signature[2];
    int length;
};

const fuzz_format fuzz_formats[] = {
    {"jpg", {"\xFF\xD8\xFF"}, 3}, {"png", {"\x89PNG"}, 4},           {"bmp", {"BM"}, 2},
    {"gif", {"GIF8"}, 4},         {"tif", {"II*\0", "MM\0*"}, 4}, {"webp", {"RIFF"}, 4},
    {"tga", {}, 0},               {"svg", {}, 0},                 {"qcsf", {}, 0},
};

const fuzz_format *fuzz_only = nullptr;

bool fuzz_opens(const fuzz_format &f, const uint8_t *data, size_t size)
{
    for (const char *s : f.signature)
        if (s && size >= (size_t)f.length && memcmp(data, s, (size_t)f.length) == 0)
            return true;
    return false;
}

void fuzz_decode(const uint8_t *data, int32_t size, int format)
{
    constexpr int32_t side = 4096;
    int64_t declaredw = 0, declaredh = 0;
    if (!img_checkheader("fuzz", "picture", data, size, format, &declaredw, &declaredh))
        return;
    // As the preview reader, which refuses a larger declared size undecoded.
    if (declaredw > side || declaredh > side)
        return;
    int w = 0, h = 0, bpp = 0;
    uint8_t *pixels = sys_loadimagemem(data, size, &w, &h, &bpp, format, (int64_t)side * side, side);
    if (pixels && (w < 1 || h < 1 || w > side || h > side || bpp < 1 || bpp > 4))
        abort();
    if (!pixels && (w || h || bpp))
        abort();
    sys_free(pixels);
}

// The run's own files for the loads from a file, removed at its end.
std::string fuzz_path(const char *ext)
{
    return "/tmp/kerfmill-picture-fuzz-" + std::to_string(getpid()) + "." + ext;
}

void fuzz_removefiles()
{
    remove(fuzz_path("svg").c_str());
    remove(fuzz_path("qcsf").c_str());
}

// Through img_load from a file of the extension, as the program opens one.
void fuzz_load(const uint8_t *data, size_t size, const char *ext)
{
    const std::string path = fuzz_path(ext);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    image *img = img_load(path.c_str(), 0);
    if (img && (img->width < 1 || img->height < 1 || img->bytesperpixel < 1 || img->bytesperpixel > 4))
        abort();
    img_free(img);
}

} // namespace

// AddressSanitizer keeps freed blocks in a quarantine of 256 MB to catch
// late uses. An SVG's raster and its copies are 16 MB each, so a few of them
// in quarantine would put a run past the fuzzer's 300 MB limit with nothing
// leaked or held.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=64";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The SVG reader reports some failures through an error box: answer
    // it. The log goes nowhere, so the run spends its time in the readers.
    setenv("KERFMILL_MSGBOX_ANSWERS", "ok", 1);
    file_tablealloc();
    sys_logfile = file_open("/dev/null", "wt");
    atexit(fuzz_removefiles);
    if (const char *only = getenv("KERFMILL_FUZZ_FORMAT")) {
        for (const fuzz_format &f : fuzz_formats)
            if (strcmp(only, f.ext) == 0)
                fuzz_only = &f;
        if (!fuzz_only) {
            fprintf(stderr, "KERFMILL_FUZZ_FORMAT=%s: not one of jpg png bmp gif tif webp tga svg qcsf\n", only);
            exit(1);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    if (fuzz_only && fuzz_only->length && !fuzz_opens(*fuzz_only, data, size))
        return 0;
    const char *only = fuzz_only ? fuzz_only->ext : nullptr;
    const bool any = !only || fuzz_only->length;
    uint64_t mem = sys_memused();
    int images = img_count;
    if (any)
        fuzz_decode(data, (int32_t)size, img_decodeany);
    if (!only || strcmp(only, "tga") == 0)
        fuzz_decode(data, (int32_t)size, img_decodetga);
    if (!only || strcmp(only, "svg") == 0)
        fuzz_load(data, size, "svg");
    // A field is bounded as the pictures are: one honestly declared at the
    // largest size decodes to more than the run's memory limit.
    const bool small = size < 6 || ((data[2] | data[3] << 8) <= 4096 && (data[4] | data[5] << 8) <= 4096);
    if ((!only || strcmp(only, "qcsf") == 0) && small)
        fuzz_load(data, size, "qcsf");
    if (sys_memused() != mem || img_count != images)
        abort();
    // The allocator keeps freed large blocks for reuse until a trim, which
    // the program makes between frames: without it the kept pixel buffers of
    // earlier inputs would count against the fuzzer's memory limit.
    sys_memtrim();
    return 0;
}
