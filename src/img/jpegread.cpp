// JPEG decoding through libjpeg from memory. Our source manager hands libjpeg
// the bytes once and fails at a read past their end, where libjpeg's own
// would invent an end marker and decode a grey remainder. The progress
// monitor, called for every row of input libjpeg consumes (also inside
// jpeg_start_decompress, where a progressive picture reads all its scans),
// counts the scans and watches the quit flag. libjpeg reports errors by
// longjmp, so its calls live in functions that hold no C++ objects.
#include "img/jpegread.h"

#include "sys/log.h"
#include "sys/mem.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

// The error manager with its way out and the reason it leaves.
struct jpegread_error {
    jpeg_error_mgr mgr;
    jmp_buf out;
    char why[img_whycap];
};

struct jpegread_state {
    jpeg_decompress_struct info;
    jpegread_error error;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    const uint8_t *data;
    int64_t size;
    int maxscans;
};

[[noreturn]] static void jpegread_fail(j_common_ptr info, const char *why)
{
    jpegread_error *e = (jpegread_error *)info->err;
    if (!e->why[0])
        snprintf(e->why, sizeof(e->why), "%s", why);
    longjmp(e->out, 1);
}

static void jpegread_errorexit(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    jpegread_fail(info, message);
}

static void jpegread_message(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    sys_debuglog("sys_loadimagemem: JPEG: %s", message);
}

static void jpegread_initsource(j_decompress_ptr) {}
static void jpegread_termsource(j_decompress_ptr) {}

// All bytes were handed over at the start: a further read is past the end.
static boolean jpegread_fill(j_decompress_ptr info)
{
    jpegread_state *s = (jpegread_state *)info->client_data;
    char why[img_whycap];
    snprintf(why, sizeof(why), "it ends inside its picture data at byte %lld", (long long)s->size);
    jpegread_fail((j_common_ptr)info, why);
}

static void jpegread_skip(j_decompress_ptr info, long n)
{
    jpeg_source_mgr *src = info->src;
    if (n <= 0)
        return;
    if ((size_t)n > src->bytes_in_buffer)
        jpegread_fill(info);
    src->next_input_byte += n;
    src->bytes_in_buffer -= (size_t)n;
}

static void jpegread_progress(j_common_ptr common)
{
    j_decompress_ptr info = (j_decompress_ptr)common;
    if (img_decodequit())
        jpegread_fail(common, "the program is quitting");
    jpegread_state *s = (jpegread_state *)info->client_data;
    if (info->input_scan_number > s->maxscans) {
        char why[img_whycap];
        snprintf(why, sizeof(why), "its scan at byte %lld is scan %d, more than the %d a picture of %ux%u may have",
                 (long long)(s->size - (int64_t)info->src->bytes_in_buffer), info->input_scan_number, s->maxscans,
                 info->image_width, info->image_height);
        jpegread_fail(common, why);
    }
}

// The scans a picture of this many blocks may have.
static int jpegread_maxscans(j_decompress_ptr info)
{
    int64_t blocks = 0;
    for (int c = 0; c < info->num_components; c++)
        blocks += (int64_t)info->comp_info[c].width_in_blocks * info->comp_info[c].height_in_blocks;
    int64_t scans = blocks > 0 ? img_jpegscanblocks / blocks : img_maxjpegscans;
    return (int)(scans < img_minjpegscans ? img_minjpegscans : scans > img_maxjpegscans ? img_maxjpegscans : scans);
}

// Adobe's CMYK is stored inverted: a channel's light is its byte times K.
static void jpegread_cmyktorgb(const uint8_t *cmyk, uint8_t *rgb, int w)
{
    for (int x = 0; x < w; x++, cmyk += 4, rgb += 3)
        for (int c = 0; c < 3; c++)
            rgb[c] = (uint8_t)((cmyk[c] * cmyk[3] + 127) / 255);
}

static void jpegread_setup(jpegread_state *s)
{
    s->info.err = jpeg_std_error(&s->error.mgr);
    s->error.mgr.error_exit = jpegread_errorexit;
    s->error.mgr.output_message = jpegread_message;
    jpeg_create_decompress(&s->info);
    s->info.client_data = s;
    s->source.init_source = jpegread_initsource;
    s->source.fill_input_buffer = jpegread_fill;
    s->source.skip_input_data = jpegread_skip;
    s->source.resync_to_restart = jpeg_resync_to_restart;
    s->source.term_source = jpegread_termsource;
    s->source.next_input_byte = s->data;
    s->source.bytes_in_buffer = (size_t)s->size;
    s->info.src = &s->source;
    s->progress.progress_monitor = jpegread_progress;
    s->info.progress = &s->progress;
}

// The decode proper: everything it allocates is in s or in the globals of
// out, so a longjmp out of it leaks nothing the caller cannot free.
static int jpegread_decode(jpegread_state *s, const img_bounds &bounds, img_picture *out, uint8_t **row)
{
    jpeg_read_header(&s->info, TRUE);
    bool cmyk = s->info.num_components == 4;
    s->info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    if (!img_fitbounds(s->info.image_width, s->info.image_height, 3, bounds, s->error.why, img_whycap))
        return 0;
    s->maxscans = jpegread_maxscans(&s->info);
    // libjpeg's working memory (the whole picture's coefficients for a
    // progressive one) stays within a few times the bounded picture.
    s->info.mem->max_memory_to_use = (long)(bounds.maxpixels * 8 + (16 << 20));
    jpeg_start_decompress(&s->info);
    int w = (int)s->info.output_width, h = (int)s->info.output_height;
    if (!img_fitbounds(w, h, 3, bounds, s->error.why, img_whycap))
        return 0;
    out->pixels = (uint8_t *)sys_malloc(w * h * 3);
    *row = cmyk ? (uint8_t *)sys_malloc(w * 4) : nullptr;
    if (!out->pixels || (cmyk && !*row))
        jpegread_fail((j_common_ptr)&s->info, "no memory for the pixels");
    while (s->info.output_scanline < s->info.output_height) {
        uint8_t *dst = out->pixels + (int64_t)s->info.output_scanline * w * 3;
        JSAMPROW rows[1] = {cmyk ? *row : dst};
        jpeg_read_scanlines(&s->info, rows, 1);
        if (cmyk)
            jpegread_cmyktorgb(*row, dst, w);
        if (img_decodequit())
            jpegread_fail((j_common_ptr)&s->info, "the program is quitting");
    }
    jpeg_finish_decompress(&s->info);
    out->width = w;
    out->height = h;
    out->bytesperpixel = 3;
    return 1;
}

static int jpegread_run(jpegread_state *s, const img_bounds &bounds, img_picture *out, uint8_t **row)
{
    if (setjmp(s->error.out))
        return 0;
    return jpegread_decode(s, bounds, out, row);
}

int img_readjpeg(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why)
{
    *out = {};
    jpegread_state *s = (jpegread_state *)sys_calloc(1, sizeof(jpegread_state));
    if (!s) {
        snprintf(why, img_whycap, "no memory for the decoder");
        return 0;
    }
    s->data = data;
    s->size = size;
    s->maxscans = img_maxjpegscans;
    jpegread_setup(s);
    uint8_t *row = nullptr;
    int ok = jpegread_run(s, bounds, out, &row);
    jpeg_destroy_decompress(&s->info);
    sys_free(row);
    if (!ok) {
        snprintf(why, img_whycap, "%s", s->error.why[0] ? s->error.why : "it is damaged");
        sys_free(out->pixels);
        *out = {};
    }
    sys_free(s);
    return ok;
}
