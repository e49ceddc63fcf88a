// Fuzz target of the picture reader: the bytes go through the header check
// and sys_loadimagemem as the image loader and the content library's
// previews send them, by signature and again as a TGA (which has none).
// Decodes are bounded as a preview's are (4096 x 4096), so a run stays far
// below the fuzzer's allocation limit whatever a picture honestly declares.
// Whatever the bytes, a read must end without a fault, a leak or a huge
// allocation; a picture it accepts keeps to the bounds. Seeds of every
// format the reader takes are in picture_seeds/.
#include "img/imagefile.h"
#include "img/png.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    file_tablealloc();
    sys_logfile = file_open("/dev/null", "wt");
    return 0;
}

static void fuzz_decode(const uint8_t *data, int32_t size, int format)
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    uint64_t mem = sys_memused();
    fuzz_decode(data, (int32_t)size, img_decodeany);
    fuzz_decode(data, (int32_t)size, img_decodetga);
    if (sys_memused() != mem)
        abort();
    // The allocator keeps freed large blocks for reuse until a trim, which
    // the program makes between frames: without it the kept pixel buffers of
    // earlier inputs would count against the fuzzer's memory limit.
    sys_memtrim();
    return 0;
}
