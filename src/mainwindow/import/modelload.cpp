// Mesh import: STL (binary or ASCII, told apart by the size the binary
// header announces) and Wavefront OBJ into a new model slot. STL repeats
// every shared corner, so its vertices merge through the vertex hash; OBJ
// faces name vertices by their place in the file, so OBJ vertices are kept
// as listed. An OBJ face is read within its own line: one that would name
// a vertex the file has not given before it, that has fewer than three or
// whose index is not a whole number ends the read at its line as damage
// does: it is never stored, the faces before it stay and the loader's box
// says where the rest was lost. A face or triangle naming a point that is
// not finite, and an ASCII facet whose loop holds other than three
// vertices, is left out and the read goes on; the box names its line too.
// Every face then gets a colour from its normal for the layer preview. A
// refused allocation ends the read at once and the model goes: a mesh cut
// short would be taken for the whole one.
#include "mainwindow/import/modelload.h"

#include "geom/model.h"
#include "mainwindow/meshimport.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "sys/token.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

enum model_kinds { model_kindnone, model_kindstl, model_kindobj };

constexpr int32_t model_stlheader = 84; // 80 bytes of header and a u32 count
constexpr int32_t model_stlrecord = 50;

// The name must end in a dot and three characters.
static bool model_hasextension(const char *file)
{
    const char *dot = strrchr(file, '.');
    return dot && strlen(dot) == 4;
}

static int model_kind(const char *file)
{
    const char *dot = strrchr(file, '.');
    if (!dot)
        return model_kindnone;
    if (!strcasecmp(dot, ".stl"))
        return model_kindstl;
    if (!strcasecmp(dot, ".obj"))
        return model_kindobj;
    return model_kindnone;
}

// ------------------------------------------------------------ binary STL

// Why a triangle's corner was refused: a point that is not finite, or none
// the vertex hash had room for.
static const char *stl_refusal(const float v[3][3])
{
    for (int i = 0; i < 9; i++)
        if (!std::isfinite(v[i / 3][i % 3]))
            return "has a corner that is not a finite point";
    return "has a corner the vertex hash had no room for";
}

static void mdl_loadSTL(const char *text, int32_t size, uint32_t count, const sys_memwatch &watch,
                        model_readend *end)
{
    sys_log("parsing binary STL model...");
    msg_stream s;
    msg_readfrom(&s, text, size);
    uint8_t header[model_stlheader];
    msg_read(&s, header, model_stlheader);
    int dropped = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t rec[model_stlrecord];
        if (!msg_read(&s, rec, model_stlrecord))
            break;
        float v[3][3];
        memcpy(v, rec + 12, sizeof(v));
        // Third corner first: this order fixes the numbering of new vertices.
        int c = mdl_vert(v[2]);
        int b = mdl_vert(v[1]);
        int a = mdl_vert(v[0]);
        if (watch.failed())
            break;
        if (a < 0 || b < 0 || c < 0) {
            dropped++;
            import_leaveout(end, 1, 0, "triangle %u (at byte %lld) %s", i + 1,
                            (long long)model_stlheader + (long long)model_stlrecord * i, stl_refusal(v));
            continue;
        }
        if (mdl_face((uint32_t)a, (uint32_t)b, (uint32_t)c) < 0)
            break;
    }
    if (s.failed)
        sys_log("mdl_loadSTL: file ends inside a triangle");
    if (dropped)
        sys_log("mdl_loadSTL: dropped %d triangles with a refused vertex", dropped);
    const model &m = models[mdl_current];
    sys_log("...loaded binary STL model (%d verts, %d faces)", (int)m.num_verts, (int)m.num_faces);
}

// ------------------------------------------------------------- ASCII STL

// Ends the read of a damaged file at line: the faces before it stay.
static void model_stopat(model_readend *end, int32_t line, const char *what)
{
    if (end->stopline)
        return;
    end->stopline = line;
    snprintf(end->stopped, sizeof(end->stopped), "%s", what);
}

// The line a scan stands on. At the end of the text that is the file's last
// line, not the one its final line end would begin.
static int32_t model_line(const token_scanner *t, const char *text, const char *p)
{
    if (t->kind == token_kindend && p > text && (p[-1] == '\n' || p[-1] == '\r'))
        return t->line - 1;
    return t->line;
}

static const char *model_kindname(int kind)
{
    switch (kind) {
    case token_kindword: return "string";
    case token_kindnumber: return "values";
    case token_kindaddress: return "address";
    case 4: return "remark";
    case token_kindpunct: return "punctuation";
    default: return "none";
    }
}

static void stl_unexpected(const token_scanner *t)
{
    sys_log("mdl_loadSTL_ASCII: unexpected token! (token:%s line:%d)", model_kindname(t->kind), t->line);
    if (t->kind == token_kindnumber) {
        for (int i = 0; i < t->count && i < token_vectormax; i++)
            sys_log("> %f", t->values[i]);
    } else if (t->kind == token_kindpunct) {
        sys_log("> '%c' 0x%0X", t->text[0], (unsigned)(uint8_t)t->text[0]);
    } else if (t->kind != token_kindend) {
        sys_log("> %s", t->text);
    }
}

// Whether the number the scan read before p was the whole word: it ends at
// blank space, a line end or the text's end. "3abc" or "3,5" would read 3
// and leave the rest to be passed over.
static bool model_wholenumber(const token_scanner *t, const char *p)
{
    return t->kind == token_kindnumber && (!*p || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n');
}

// Reads three numbers after *pos, which moves past each token read; false
// (reported) when a token is anything else or a number is not whole.
static bool stl_coords(token_scanner *t, const char **pos, float out[3])
{
    for (int i = 0; i < 3; i++) {
        *pos = token_next(t, *pos);
        if (t->kind == token_kinderror) {
            sys_log("mdl_loadSTL_ASCII: parsing error! (line:%d)", t->line);
            return false;
        }
        if (!model_wholenumber(t, *pos)) {
            stl_unexpected(t);
            return false;
        }
        out[i] = t->values[0];
    }
    return true;
}

// The facet under way: whether one is open, whether a "facet" word opened
// it (else its first vertex did), where it begins, its vertices so far
// (the first three kept), and how many facets were left out so far.
struct stl_facet {
    bool open = false, declared = false;
    int32_t line = 0;
    int corners = 0;
    float v[3][3];
    int dropped = 0;
};

// Adds the triangle of three points read in file order, its facet
// beginning at line; one with a refused corner is left out.
static int stl_addfacet(const float v[3][3], int32_t line, int *dropped, model_readend *end)
{
    int a = mdl_vert(v[0]);
    int b = mdl_vert(v[1]);
    int c = mdl_vert(v[2]);
    if (a < 0 || b < 0 || c < 0) {
        (*dropped)++;
        import_leaveout(end, 1, line, "the facet at line %d %s", (int)line, stl_refusal(v));
        return 1;
    }
    return mdl_face((uint32_t)a, (uint32_t)b, (uint32_t)c) >= 0;
}

// Ends the facet under way where its loop ends (its endloop, endfacet, the
// next facet or the endsolid): a loop of other than three vertices is left
// out at its line. Made from whichever three came, a facet of 2, 4 or 6
// took its neighbours' vertices, and every later facet was shifted. 0 when
// memory ran out.
static int stl_endfacet(stl_facet &f, model_readend *end)
{
    if (!f.open)
        return 1;
    f.open = false;
    if (f.corners == 3)
        return stl_addfacet(f.v, f.line, &f.dropped, end);
    f.dropped++;
    import_leaveout(end, 1, f.line, "the facet at line %d has %d vertices, not three", (int)f.line, f.corners);
    return 1;
}

// One vertex of the facet under way, which it opens when none is: a facet
// written without its "facet" line is its three vertices, as before.
static bool stl_vertex(token_scanner *t, const char **pos, stl_facet &f, model_readend *end, bool *made)
{
    if (!f.open)
        f = stl_facet{true, false, t->line, 0, {}, f.dropped};
    float spare[3];
    if (!stl_coords(t, pos, f.corners < 3 ? f.v[f.corners] : spare))
        return false;
    f.corners++;
    *made = f.declared || f.corners < 3 || stl_endfacet(f, end);
    return true;
}

// A file that ends without its endsolid line, or inside a facet, was cut
// short (a copy or a download that stopped): a facet whose three vertices
// came before the cut is made.
static void mdl_loadSTL_ASCII(const char *text, const sys_memwatch &watch, model_readend *end)
{
    sys_log("parsing ASCII STL model...");
    token_scanner t;
    t.comments = 0;
    // The first line is the solid line with its name, which may hold
    // anything.
    const char *p = text;
    while (*p && *p != '\r' && *p != '\n')
        p++;
    p = token_skipblank(&t, p);
    stl_facet f;
    bool ended = false;
    for (;;) {
        p = token_next(&t, p);
        if (t.kind == token_kindend) {
            const bool inside = f.open && f.corners != 3;
            if (inside)
                sys_log("mdl_loadSTL_ASCII: last facet cut after %d vertices", f.corners);
            else if (!stl_endfacet(f, end))
                break;
            const model &m = models[mdl_current];
            sys_log("...loaded ASCII STL model (%d verts, %d faces)", (int)m.num_verts, (int)m.num_faces);
            if (inside)
                model_stopat(end, model_line(&t, text, p), "the file ends inside a facet");
            else if (!ended)
                model_stopat(end, model_line(&t, text, p), "the file ends before its endsolid line");
            break;
        }
        if (t.kind == token_kinderror) {
            sys_log("mdl_loadSTL_ASCII: parsing error! (line:%d)", t.line);
            model_stopat(end, t.line, "a token could not be read");
            break;
        }
        if (t.kind != token_kindword) {
            stl_unexpected(&t);
            model_stopat(end, t.line, "a word was expected");
            break;
        }
        bool read = true, made = true;
        if (!strcmp(t.text, "endsolid")) {
            // The endsolid line's name, as the solid line's, may hold
            // anything ("endsolid  Processed by ADMesh version 0.98.4").
            made = stl_endfacet(f, end);
            ended = true;
            while (*p && *p != '\r' && *p != '\n')
                p++;
        } else if (!strcmp(t.text, "facet")) {
            made = stl_endfacet(f, end);
            f = stl_facet{true, true, t.line, 0, {}, f.dropped};
            ended = false;
        } else if (!strcmp(t.text, "endloop") || !strcmp(t.text, "endfacet")) {
            made = stl_endfacet(f, end);
        } else if (!strcmp(t.text, "normal")) {
            float n[3];
            read = stl_coords(&t, &p, n);
        } else if (!strcmp(t.text, "vertex")) {
            read = stl_vertex(&t, &p, f, end, &made);
        }
        if (!made || watch.failed())
            break;
        if (!read) {
            model_stopat(end, model_line(&t, text, p), "three numbers were expected");
            break;
        }
    }
    if (f.dropped)
        sys_log("mdl_loadSTL_ASCII: dropped %d facets that could not be made", f.dropped);
}

// Binary when the size is exactly what the count at byte 80 announces; the
// product is taken in 64 bits so a huge count cannot wrap onto the size.
static bool stl_isbinary(const char *text, int32_t size, uint32_t *count)
{
    if (size < model_stlheader)
        return false;
    uint32_t n;
    memcpy(&n, text + 80, 4);
    *count = n;
    return (int64_t)model_stlheader + (int64_t)model_stlrecord * n == (int64_t)size;
}

static void model_reporthash() try {
    if (mdl_lastbucket >= 0) {
        sys_error("mdl_loadSTL: vertex hash bucket overflow!");
        return;
    }
    // Every filled bucket holds a vertex of the model that hashes to it, so
    // the model's vertices find them all without a walk over the table's
    // 257 MiB.
    std::vector<bool> used(vbucket_count);
    int filled = 0;
    const model &m = models[mdl_current];
    for (uint32_t i = 0; i < m.num_verts; i++) {
        int h = mdl_hash(m.verts + 3 * i);
        if (!used[(size_t)h] && vbuckets[h].count) {
            used[(size_t)h] = true;
            filled++;
        }
    }
    int empty = vbucket_count - filled;
    sys_log("empty hashes: %d = %3.1f%%", empty, 100.0 * empty / vbucket_count);
} catch (const std::bad_alloc &) {
    sys_log("model_load: no memory to count the hash's buckets");
}

static int model_readstl(const char *text, int32_t size, const sys_memwatch &watch, model_readend *end)
{
    if (!vbucket_alloc()) {
        sys_setreason("there is not enough memory to read it");
        sys_log("model_load: failed to load STL model");
        return 0;
    }
    mdl_lastbucket = -1;
    uint32_t count = 0;
    if (stl_isbinary(text, size, &count))
        mdl_loadSTL(text, size, count, watch, end);
    else
        mdl_loadSTL_ASCII(text, watch, end);
    model_reporthash();
    vbucket_free();
    return 1;
}

// ------------------------------------------------------------------- OBJ

// One OBJ polygon as it is read: the fan's first and previous vertices,
// whether a reference named a vertex that was refused (the first such
// reference and its vertex's line) or one the file has not given (then the
// whole polygon is taken back), and the faces the model had before it.
struct obj_polygon {
    int64_t first = -1, prev = -1;
    int refs = 0;
    bool unread = false;
    int64_t badref = 0;
    int32_t badline = 0;
    uint32_t startfaces = 0;
};

// No vertex read so far has that place. (A file vertex is kept as its
// model vertex, or, refused as not a finite point, as its negated line.)
constexpr int64_t obj_unread = INT64_MIN;

// A reference above 0 counts from the first vertex, one of 0 or below from
// after the last vertex read so far (-1 is the last). The model vertex it
// names, the negated line of a refused one, or obj_unread.
static int64_t obj_resolve(int64_t ref, const std::vector<int32_t> &verts)
{
    int64_t n = (int64_t)verts.size();
    int64_t i = ref > 0 ? ref - 1 : n + ref;
    if (i < 0 || i >= n)
        return obj_unread;
    return verts[(size_t)i];
}

static int obj_addref(obj_polygon &poly, int64_t ref, int64_t v)
{
    poly.unread |= v == obj_unread;
    if (v < 0 && v != obj_unread && !poly.badline) {
        poly.badref = ref;
        poly.badline = (int32_t)-v;
    }
    const bool bad = poly.unread || poly.badline;
    poly.refs++;
    if (poly.refs == 1) {
        poly.first = v;
        return 1;
    }
    if (poly.refs >= 3 && !bad && mdl_face((uint32_t)poly.first, (uint32_t)poly.prev, (uint32_t)v) < 0)
        return 0;
    poly.prev = v;
    return 1;
}

static bool obj_isdigit(char c)
{
    return c >= '0' && c <= '9';
}

// Where a face's line ends: its line end, the text's end, or a comment.
static bool obj_lineend(char c)
{
    return !c || c == '\r' || c == '\n' || c == '#';
}

// An index: an optional sign and digits, ended by a "/", a blank or the
// line's end ("1.9" and "2e1" are not). Indices past any a model can hold
// stay past it.
static bool obj_wholenumber(const char **pos, int64_t *value)
{
    const char *p = *pos;
    const bool negative = *p == '-';
    p += *p == '-' || *p == '+';
    if (!obj_isdigit(*p))
        return false;
    int64_t v = 0;
    for (; obj_isdigit(*p); p++)
        v = v > (int64_t)1 << 40 ? v : v * 10 + (*p - '0');
    if (*p != '/' && *p != ' ' && *p != '\t' && !obj_lineend(*p))
        return false;
    *value = negative ? -v : v;
    *pos = p;
    return true;
}

// One reference: the vertex index, then optionally "/" and a texture index
// and "/" and a normal index, either left empty ("1//3"), each whole.
static bool obj_readref(const char **pos, int64_t *ref)
{
    if (!obj_wholenumber(pos, ref))
        return false;
    for (int field = 0; field < 2 && **pos == '/'; field++) {
        ++*pos;
        int64_t other;
        if (**pos != '/' && **pos != ' ' && **pos != '\t' && !obj_lineend(**pos) && !obj_wholenumber(pos, &other))
            return false;
    }
    return **pos == ' ' || **pos == '\t' || obj_lineend(**pos);
}

// Reads the references of an 'f' statement, the rest of its line, and fans
// them into faces; *pos is left at the line's end (or at a reference that
// is no whole number). A face naming a refused vertex is taken back and
// left out, with its line. One of fewer than three references, naming a
// vertex the file has not given before it (0, past the vertices read so
// far) or an index that is not a whole number was cut short or written
// wrong: *why says which, and the read ends at its line. 0 when memory ran
// out.
static int obj_face(const char **pos, int32_t line, const std::vector<int32_t> &verts, model_readend *end,
                    const char **why)
{
    obj_polygon poly;
    poly.startfaces = models[mdl_current].num_faces;
    const char *p = *pos;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (obj_lineend(*p))
            break;
        int64_t ref;
        if (!obj_readref(&p, &ref)) {
            *why = "a face's vertex index is not a whole number";
            break;
        }
        if (!obj_addref(poly, ref, obj_resolve(ref, verts)))
            return 0;
    }
    *pos = p;
    if (poly.unread || poly.badline || *why)
        mdl_cutfaces(poly.startfaces);
    if (*why)
        return 1;
    if (poly.refs < 3)
        *why = "a face names fewer than three vertices";
    else if (poly.unread)
        *why = "a face names a vertex the file has not given before it";
    else if (poly.badline)
        import_leaveout(end, 1, line, "the face at line %d names vertex %lld (line %d), which is not a finite point",
                        (int)line, (long long)poly.badref, (int)poly.badline);
    return 1;
}

// Passes the rest of the line after p and the blank space that follows.
static const char *obj_skipline(token_scanner *t, const char *p)
{
    while (*p && *p != '\r' && *p != '\n')
        p++;
    return token_skipblank(t, p);
}

static void mdl_loadOBJ(const char *text, const sys_memwatch &watch, model_readend *end)
{
    sys_log("parsing OBJ model...");
    token_scanner t;
    t.comments = 0;
    std::vector<int32_t> verts; // model vertex of each file vertex, or its negated line when refused
    int refused = 0;
    const char *p = token_next(&t, text);
    while (!watch.failed()) {
        if (t.kind == token_kindend) {
            const model &m = models[mdl_current];
            sys_log("...loaded OBJ model (%d verts, %d faces)", (int)m.num_verts, (int)m.num_faces);
            break;
        }
        if (t.kind == token_kinderror) {
            sys_log("mdl_loadOBJ parsing error! (line:%d)", t.line);
            model_stopat(end, t.line, "a token could not be read");
            break;
        }
        if (t.kind == token_kindword && t.text[0] == 'f') {
            const int32_t line = t.line;
            const char *why = nullptr;
            if (!obj_face(&p, line, verts, end, &why))
                break;
            if (why) {
                sys_log("mdl_loadOBJ: %s (line:%d)", why, line);
                model_stopat(end, line, why);
                break;
            }
            p = obj_skipline(&t, p);
        } else if (t.kind == token_kindword && !strcmp(t.text, "v")) {
            const int32_t line = t.line;
            float v[3];
            int i = 0;
            for (; i < 3; i++) {
                p = token_next(&t, p);
                if (!model_wholenumber(&t, p))
                    break;
                v[i] = t.values[0];
            }
            if (i < 3) {
                const int32_t at = model_line(&t, text, p);
                sys_log("mdl_loadOBJ parsing error! (line:%d)", at);
                model_stopat(end, at, "a vertex needs three numbers");
                break;
            }
            int index = mdl_vert(v);
            refused += index < 0;
            verts.push_back(index >= 0 ? index : -line);
        } else {
            p = obj_skipline(&t, p);
        }
        p = token_next(&t, p);
    }
    if (refused)
        sys_log("mdl_loadOBJ: %d vertices refused", refused);
}

static void model_finish(int slot)
{
    const model &m = models[slot];
    sys_log("model min/max = %f,%f,%f -> %f,%f,%f", m.min[0], m.min[1], m.min[2], m.max[0], m.max[1], m.max[2]);
    mdl_colourfaces();
}

// ----------------------------------------------------------------- load

// Gives the slot back and leaves the table's cursor and current model as
// they were before the load took it.
static void model_release(int slot, int cursor, int current)
{
    mdl_free(slot);
    mdl_cursor = cursor;
    mdl_current = current;
}

// Reads the file's mesh into the current model: false when its memory ran
// out, however far it got (the standard library's containers refuse as the
// allocator does).
static bool model_read(int kind, const char *text, int32_t size, const sys_memwatch &watch, model_readend *end)
{
    try {
        if (kind == model_kindstl && !model_readstl(text, size, watch, end))
            return false;
        if (kind == model_kindobj)
            mdl_loadOBJ(text, watch, end);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return !watch.failed();
}

const import_parts model_facenouns = {"face", "faces"};

int model_loadbuffer(const char *name, const char *text, int32_t size, model_readend *end)
{
    model_readend own;
    end = end ? end : &own;
    *end = model_readend{};
    int kind = model_kind(name);
    if (kind == model_kindnone)
        return -1;
    int cursor = mdl_cursor, current = mdl_current;
    int slot = mdl_alloc();
    if (slot < 0) {
        sys_setreason("the project holds as many models as it can");
        sys_log("model_load: models overflow");
        return -1;
    }
    sys_memwatch watch;
    if (!mdl_reserve(model_loadcapacity, model_loadcapacity) || !model_read(kind, text, size, watch, end)) {
        sys_clearreason();
        sys_setreason("it is too large for the memory available; nothing was added");
        sys_log("model_load: out of memory reading %s after %u vertices and %u faces; nothing was made", name,
                models[slot].num_verts, models[slot].num_faces);
        model_release(slot, cursor, current);
        return -1;
    }
    if (models[slot].num_faces == 0) {
        // A read that stopped before its first face says where and why.
        if (end->stopline)
            sys_setreason("it holds no faces: it could not be read past line %d (%s)", (int)end->stopline,
                          end->stopped);
        import_leftreason(*end, model_facenouns);
        sys_setreason("it holds no faces: it is empty, cut short or not a model");
        sys_log("model_load: no faces in %s", name);
        model_release(slot, cursor, current);
        return -1;
    }
    model_finish(slot);
    return slot;
}

int model_load(const char *file, model_readend *end)
{
    if (end)
        *end = model_readend{};
    if (!model_hasextension(file)) {
        sys_setreason("its name does not end in .stl or .obj");
        sys_log("model_load: file has no extension");
        return -1;
    }
    // A file too large to hold is refused in the loader's one box.
    sys_memwatch watch;
    int32_t size = 0;
    char *text = (char *)file_load(file, &size, 1, INT32_MAX - 1);
    if (!text) {
        sys_log("model_load: failed to read model file");
        return -1;
    }
    int slot = model_loadbuffer(file, text, size - 1, end);
    sys_free(text);
    return slot;
}
