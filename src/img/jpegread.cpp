// JPEG decoding through libjpeg from memory. Once libjpeg has read the
// header, the rest of the file is walked before anything is decoded
// (jpegread_walk): each scan must hold the bytes its blocks need at the least
// (for a Huffman-coded scan a code of a bit or more a block, or end-of-band
// runs of at most 32767 blocks), the scans together must keep to the budget
// of jpegread.h, and the coefficients a picture of several scans keeps to
// what its bytes can reach. A small file that claims an expensive decode is
// so refused, with its reason, before libjpeg allocates or decodes anything.
//
// Our source manager hands libjpeg the bytes once. At a read past their end
// it supplies an end marker as libjpeg's own does, so a whole picture that
// only lacks its marker loads, with a line in the log; but where the data
// then proves short (a scan cut inside, refinements of a progressive picture
// missing) the decode fails, where libjpeg's own would make a grey
// remainder. The progress monitor, called for every row of input libjpeg
// consumes (also inside jpeg_start_decompress, where a progressive picture
// reads all its scans), watches the quit flag. libjpeg reports errors by
// longjmp, so its calls live in functions that hold no C++ objects.
#include "img/jpegread.h"

#include "sys/log.h"
#include "sys/mem.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

// The error manager with its way out, the reason it leaves and libjpeg's own
// handling of messages.
struct jpegread_error {
    jpeg_error_mgr mgr;
    jmp_buf out;
    char why[img_whycap];
    void (*emit)(j_common_ptr, int);
};

struct jpegread_state {
    jpeg_decompress_struct info;
    jpegread_error error;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    const uint8_t *data;
    int64_t size;
    int scans;     // found by the walk
    bool supplied; // the end marker was supplied past the bytes
};

// What the walk found.
struct jpegread_walked {
    int scans;
    int64_t visits; // blocks the scans pass over, all together
    bool ended;     // an end marker closes the scans
    bool whole;     // every coefficient of every component arrives at full precision
};

// One scan as its header names it: its components by index, its band and
// the precision it leaves the band at.
struct jpegread_scan {
    int64_t at; // its marker
    int comps[MAX_COMPS_IN_SCAN];
    int count;
    int ss, se, al;
};

[[noreturn]] static void jpegread_fail(j_common_ptr info, const char *why)
{
    jpegread_error *e = (jpegread_error *)info->err;
    if (!e->why[0])
        snprintf(e->why, sizeof(e->why), "%s", why);
    longjmp(e->out, 1);
}

// The offset of the next byte libjpeg will read.
static int64_t jpegread_at(const jpegread_state *s)
{
    return s->supplied ? s->size : s->size - (int64_t)s->source.bytes_in_buffer;
}

[[noreturn]] static void jpegread_failshort(j_common_ptr info)
{
    jpegread_state *s = (jpegread_state *)info->client_data;
    char why[img_whycap];
    snprintf(why, sizeof(why), "it ends at byte %lld, inside its picture data", (long long)s->size);
    jpegread_fail(info, why);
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

// Past a supplied end marker, data that runs out before its scan is done
// means the bytes were cut there, not merely the marker.
static void jpegread_emit(j_common_ptr info, int level)
{
    jpegread_state *s = (jpegread_state *)info->client_data;
    int code = info->err->msg_code;
    if (level < 0 && s->supplied && (code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC))
        jpegread_failshort(info);
    s->error.emit(info, level);
}

static void jpegread_initsource(j_decompress_ptr) {}
static void jpegread_termsource(j_decompress_ptr) {}

// All bytes were handed over at the start: the first read past their end
// gets an end marker, a second one fails.
static boolean jpegread_fill(j_decompress_ptr info)
{
    static const JOCTET end[2] = {0xFF, JPEG_EOI};
    jpegread_state *s = (jpegread_state *)info->client_data;
    if (s->supplied)
        jpegread_failshort((j_common_ptr)info);
    s->supplied = true;
    sys_log("sys_loadimagemem: JPEG: it ends at byte %lld without its end marker; one is supplied there",
            (long long)s->size);
    info->src->next_input_byte = end;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}

// Only marker segments are skipped: one that runs past the bytes is cut.
static void jpegread_skip(j_decompress_ptr info, long n)
{
    jpeg_source_mgr *src = info->src;
    if (n <= 0)
        return;
    if ((size_t)n > src->bytes_in_buffer) {
        jpegread_state *s = (jpegread_state *)info->client_data;
        char why[img_whycap];
        snprintf(why, sizeof(why), "its segment at byte %lld runs past its end at byte %lld",
                 (long long)jpegread_at(s), (long long)s->size);
        jpegread_fail((j_common_ptr)info, why);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= (size_t)n;
}

static void jpegread_progress(j_common_ptr common)
{
    j_decompress_ptr info = (j_decompress_ptr)common;
    if (img_decodequit())
        jpegread_fail(common, "the program is quitting");
    // The walk found every scan libjpeg can reach; should it ever find one
    // more, the budget no longer holds.
    jpegread_state *s = (jpegread_state *)info->client_data;
    if (info->input_scan_number > s->scans) {
        char why[img_whycap];
        snprintf(why, sizeof(why), "its scan at byte %lld is one its markers do not show",
                 (long long)jpegread_at(s));
        jpegread_fail(common, why);
    }
}

// ------------------------------------------------------------------ walk

static int64_t jpegread_be16(const uint8_t *p)
{
    return p[0] << 8 | p[1];
}

// Where the entropy-coded data from p ends: at the next marker other than a
// restart (its first 0xFF), or at the end of the bytes.
static int64_t jpegread_dataend(const uint8_t *d, int64_t n, int64_t p)
{
    while (p < n) {
        const uint8_t *ff = (const uint8_t *)memchr(d + p, 0xFF, (size_t)(n - p));
        if (!ff)
            return n;
        int64_t at = ff - d, q = at + 1;
        while (q < n && d[q] == 0xFF)
            q++;
        if (q < n && d[q] != 0 && (d[q] < 0xD0 || d[q] > 0xD7))
            return q - 1;
        p = q + 1;
    }
    return n;
}

// Reads the scan header of the marker at q into sc; the scan's data starts
// at *data. 0 when the header is cut or names what libjpeg refuses anyway.
static int jpegread_readscan(j_decompress_ptr info, const uint8_t *d, int64_t n, int64_t q, jpegread_scan *sc,
                             int64_t *data)
{
    if (q + 5 > n)
        return 0;
    int64_t length = jpegread_be16(d + q + 2);
    int count = d[q + 4];
    if (count < 1 || count > MAX_COMPS_IN_SCAN || length != 6 + 2 * count || q + 2 + length > n)
        return 0;
    sc->at = q;
    sc->count = count;
    for (int i = 0; i < count; i++) {
        int id = d[q + 5 + 2 * i], c = 0;
        while (c < info->num_components && info->comp_info[c].component_id != id)
            c++;
        if (c == info->num_components)
            return 0;
        sc->comps[i] = c;
    }
    const uint8_t *band = d + q + 5 + 2 * count;
    sc->ss = band[0];
    sc->se = band[1];
    sc->al = band[2] & 15;
    *data = q + 2 + length;
    return 1;
}

// The first scan, whose header libjpeg has read up to its data at p.
static jpegread_scan jpegread_firstscan(j_decompress_ptr info, int64_t p)
{
    jpegread_scan sc = {};
    sc.count = info->comps_in_scan;
    sc.at = p - 8 - 2 * sc.count;
    for (int i = 0; i < sc.count; i++)
        sc.comps[i] = (int)(info->cur_comp_info[i] - info->comp_info);
    sc.ss = info->Ss;
    sc.se = info->Se;
    sc.al = info->Al;
    return sc;
}

// The blocks a scan passes over: one component's own, or whole MCUs of
// several, as libjpeg counts them.
static int64_t jpegread_scanblocks(j_decompress_ptr info, const jpegread_scan &sc)
{
    if (sc.count == 1) {
        const jpeg_component_info &c = info->comp_info[sc.comps[0]];
        return (int64_t)c.width_in_blocks * c.height_in_blocks;
    }
    int64_t mcuw = info->max_h_samp_factor * DCTSIZE, mcuh = info->max_v_samp_factor * DCTSIZE;
    int64_t mcus = ((int64_t)info->image_width + mcuw - 1) / mcuw * (((int64_t)info->image_height + mcuh - 1) / mcuh);
    int64_t blocks = 0;
    for (int i = 0; i < sc.count; i++)
        blocks += (int64_t)info->comp_info[sc.comps[i]].h_samp_factor * info->comp_info[sc.comps[i]].v_samp_factor;
    return mcus * blocks;
}

// The fewest bits a Huffman-coded scan codes its blocks in: a sequential
// block takes a DC and an AC code, a progressive DC scan a code or a bit a
// block, an AC scan at least a run of 32767 empty blocks (a code and 14 bits
// of length) for every 15 bits. Arithmetic coding may take far less.
static int64_t jpegread_leastbits(j_decompress_ptr info, const jpegread_scan &sc, int64_t blocks)
{
    if (info->arith_code)
        return 0;
    if (!info->progressive_mode)
        return 2 * blocks;
    if (sc.ss == 0)
        return blocks;
    return (blocks * 15 + 32766) / 32767;
}

// Marks the band the scan brings each of its components to.
static void jpegread_mark(j_decompress_ptr info, const jpegread_scan &sc, int (*precision)[DCTSIZE2])
{
    int from = info->progressive_mode ? sc.ss : 0, to = info->progressive_mode ? sc.se : DCTSIZE2 - 1;
    for (int i = 0; i < sc.count; i++)
        for (int k = from; k <= to && k < DCTSIZE2; k++)
            precision[sc.comps[i]][k] = info->progressive_mode ? sc.al : 0;
}

// From the marker at q past the scan's data: the next scan's header (1), or
// the end marker or the end of the bytes (0).
static int jpegread_nextscan(jpegread_state *s, int64_t q, jpegread_scan *sc, int64_t *data, bool *ended)
{
    const uint8_t *d = s->data;
    const int64_t n = s->size;
    while (q + 1 < n) {
        if (d[q] != 0xFF) {
            // Stray bytes between segments, which libjpeg skips too.
            const uint8_t *ff = (const uint8_t *)memchr(d + q, 0xFF, (size_t)(n - q));
            if (!ff)
                return 0;
            q = ff - d;
            continue;
        }
        uint8_t marker = d[q + 1];
        if (marker == 0xFF) {
            q++;
        } else if (marker == JPEG_EOI) {
            *ended = true;
            return 0;
        } else if (marker == 0xDA) {
            return jpegread_readscan(&s->info, d, n, q, sc, data);
        } else if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            q += 2;
        } else {
            if (q + 4 > n)
                return 0;
            q += 2 + jpegread_be16(d + q + 2);
        }
    }
    return 0;
}

// Walks every scan from the data of the first to the end marker or the end
// of the bytes. 0 with why when a scan holds fewer bytes than its blocks need
// or the scans cost more than the picture may.
static int jpegread_walk(jpegread_state *s, jpegread_walked *w, char *why)
{
    j_decompress_ptr info = &s->info;
    *w = {};
    int64_t blocks = 0;
    for (int c = 0; c < info->num_components; c++)
        blocks += (int64_t)info->comp_info[c].width_in_blocks * info->comp_info[c].height_in_blocks;
    const int64_t budget = img_jpegscanblocks + img_jpegblockvisits * blocks;
    int precision[MAX_COMPONENTS][DCTSIZE2];
    memset(precision, 0xFF, sizeof(precision));
    int64_t p = jpegread_at(s);
    jpegread_scan sc = jpegread_firstscan(info, p);
    int more = 1;
    while (more) {
        if (++w->scans > img_maxjpegscans) {
            snprintf(why, img_whycap, "its scan at byte %lld is scan %d, more than the %d a picture may have",
                     (long long)sc.at, w->scans, img_maxjpegscans);
            return 0;
        }
        const int64_t scanblocks = jpegread_scanblocks(info, sc), end = jpegread_dataend(s->data, s->size, p);
        const int64_t least = (jpegread_leastbits(info, sc, scanblocks) + 7) / 8;
        if (end - p < least) {
            if (end == s->size)
                snprintf(why, img_whycap, "it ends at byte %lld inside scan %d, whose %lld blocks need %lld bytes",
                         (long long)end, w->scans, (long long)scanblocks, (long long)least);
            else
                snprintf(why, img_whycap,
                         "its scan %d at byte %lld holds %lld bytes, fewer than the %lld its %lld blocks need",
                         w->scans, (long long)sc.at, (long long)(end - p), (long long)least, (long long)scanblocks);
            return 0;
        }
        w->visits += scanblocks;
        if (w->visits > budget) {
            snprintf(why, img_whycap,
                     "its scans visit %lld blocks by scan %d at byte %lld, more than the %lld a picture of %ux%u may",
                     (long long)w->visits, w->scans, (long long)sc.at, (long long)budget, info->image_width,
                     info->image_height);
            return 0;
        }
        jpegread_mark(info, sc, precision);
        more = jpegread_nextscan(s, end, &sc, &p, &w->ended);
    }
    w->whole = true;
    for (int c = 0; c < info->num_components; c++)
        for (int k = 0; k < DCTSIZE2; k++)
            w->whole = w->whole && precision[c][k] == 0;
    return 1;
}

// The coefficient memory libjpeg keeps for a picture it cannot decode in
// one pass, as its coefficient controller sizes it; 0 for one that it can.
static int64_t jpegread_coefbytes(j_decompress_ptr info)
{
    if (!info->progressive_mode && info->comps_in_scan == info->num_components)
        return 0;
    int64_t bytes = 0;
    for (int c = 0; c < info->num_components; c++) {
        const jpeg_component_info &k = info->comp_info[c];
        int64_t w = ((int64_t)k.width_in_blocks + k.h_samp_factor - 1) / k.h_samp_factor * k.h_samp_factor;
        int64_t h = ((int64_t)k.height_in_blocks + k.v_samp_factor - 1) / k.v_samp_factor * k.v_samp_factor;
        bytes += w * h * (int64_t)sizeof(JBLOCK);
    }
    return bytes;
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
    s->error.emit = s->error.mgr.emit_message;
    s->error.mgr.emit_message = jpegread_emit;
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

// What the decode will cost, from the header and the walk, against what the
// picture may cost; 0 with why before anything is spent.
static int jpegread_plan(jpegread_state *s, const img_bounds &bounds)
{
    char *why = s->error.why;
    j_decompress_ptr info = &s->info;
    if (!img_fitbounds(info->image_width, info->image_height, 3, bounds, why, img_whycap))
        return 0;
    jpegread_walked w;
    if (!jpegread_walk(s, &w, why))
        return 0;
    s->scans = w.scans;
    if (!w.ended && !w.whole) {
        snprintf(why, img_whycap, "it ends at byte %lld after its scan %d, before its picture is whole",
                 (long long)s->size, w.scans);
        return 0;
    }
    const int64_t coef = jpegread_coefbytes(info), blocks = coef / (int64_t)sizeof(JBLOCK);
    if (blocks > s->size * img_jpegcoefblocksperbyte) {
        snprintf(why, img_whycap,
                 "its scans keep %lld blocks of coefficients (%lld MB) while it decodes, more than its %lld bytes "
                 "can reach at a bit a block",
                 (long long)blocks, (long long)(coef >> 20), (long long)s->size);
        return 0;
    }
    // libjpeg's working memory: those coefficients, and room for its rows.
    info->mem->max_memory_to_use = (long)(coef + (32 << 20));
    return 1;
}

// The decode proper: everything it allocates is in s or in the globals of
// out, so a longjmp out of it leaks nothing the caller cannot free.
static int jpegread_decode(jpegread_state *s, const img_bounds &bounds, img_picture *out, uint8_t **row)
{
    jpeg_read_header(&s->info, TRUE);
    bool cmyk = s->info.num_components == 4;
    s->info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    if (!jpegread_plan(s, bounds))
        return 0;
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
    s->scans = img_maxjpegscans;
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
