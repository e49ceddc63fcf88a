// The shape traversal of an SVG document and the packed result. Contexts for
// the svg, g, a and switch elements carry the inherited style and transform;
// shape elements collect their subpaths and leave them in document space.
// Building then resolves paints (reading gradients through svgparse.cpp),
// measures every curve's bounds and packs everything into one block.
#include "img/svgshape.h"

#include "sys/mem.h"

#include <svgpp/policy/xml/libxml2.hpp>
#include <svgpp/svgpp.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

// ----------------------------------------------------------------- contexts

template <class Attribute>
concept svg_paintattribute =
    std::is_same_v<Attribute, svgtag::attribute::fill> || std::is_same_v<Attribute, svgtag::attribute::stroke>;

// Context of the svg, g, a and switch elements: the style and transform that
// children inherit. Shapes extend it.
class svg_group : public svg_context {
public:
    // The root context of the traversal: depth 0 is what set_viewport and set_viewbox_size test to
    // tell the outermost svg element from nested ones, and its transform starts as the identity.
    explicit svg_group(svg_doc &d) : doc(d), ctm(svg_identity) {}
    // A child starts from a copy of its parent's style and transform, one level deeper, and keeps
    // the parent's combined opacity so that its own opacity attribute multiplies it. hidden is not
    // copied, but svg_control never enters a hidden element's children.
    svg_group(svg_group &parent)
        : doc(parent.doc), style(parent.style), ctm(parent.ctm), depth(parent.depth + 1),
          parentopacity(parent.style.opacity)
    {
    }

    void on_exit_element() {}
    // Lengths of every element share the document's factory, whose viewport size the outermost svg
    // element sets, so percentages are of that viewport.
    const svg_lengths &length_factory() const { return doc.lengths; }
    void transform_matrix(const boost::array<double, 6> &m)
    {
        // Composes the element's transform onto the inherited one, in the same operand order that
        // svg_finishpaint and svg_pack use for their matrices.
        ctm = svg_multiply(ctm, {m[0], m[1], m[2], m[3], m[4], m[5]});
    }

    // The outermost viewport maps its view box onto the document's size (a
    // missing width or height is the view box's own); its position does not
    // matter because the result is moved to its content. Inner viewports
    // place their content like a transform.
    void set_viewport(double x, double y, double w, double h)
    {
        viewport[0] = w;
        viewport[1] = h;
        // Nested viewports only translate here; the view box's scale and offset follow in
        // set_viewbox_size.
        if (depth) {
            ctm = svg_multiply(ctm, {1, 0, 0, 1, x, y});
        } else {
            // The outermost size becomes the document's viewport: gradient defaults and user-space
            // percentages are measured against it.
            doc.viewport[0] = w;
            doc.viewport[1] = h;
            doc.lengths.set_viewport_size(w, h);
        }
    }
    // Only stored: set_viewbox_size applies it, and relies on this call and set_viewport having
    // already run for the same element.
    void set_viewbox_transform(double tx, double ty, double sx, double sy, bool)
    {
        viewbox = {sx, 0, 0, sy, tx, ty};
    }
    void set_viewbox_size(double w, double h)
    {
        // Inside the document the whole view box mapping applies, offset included.
        if (depth) {
            ctm = svg_multiply(ctm, viewbox);
            return;
        }
        // With width and height both written, the library's scale is kept. Otherwise an axis
        // without its attribute counts as scale 1 and the smaller scale serves both axes: width
        // 200, no height and viewBox 0 0 100 50 give sx 2, sy 1 and a scale of 1.
        if (!doc.rootwidth || !doc.rootheight) {
            double sx = doc.rootwidth ? viewport[0] / w : 1.0, sy = doc.rootheight ? viewport[1] / h : 1.0;
            viewbox[0] = viewbox[3] = std::min(sx, sy);
        }
        // At the root only the scale is applied; the view box's offset is dropped, since the
        // packed result is moved to its content anyway.
        ctm = svg_multiply(ctm, {viewbox[0], 0, 0, viewbox[3], 0, 0});
        // After a view box, document percentages are of the view box's size, not the written width
        // and height.
        doc.viewport[0] = w;
        doc.viewport[1] = h;
        doc.lengths.set_viewport_size(w, h);
    }
    // Set by the viewport policy; like display none it stops the traversal entering the children
    // and keeps a shape from being added.
    void disable_rendering() { hidden = true; }

    // Only display none hides; every other value leaves the element as it was.
    void set(svgtag::attribute::display, svgtag::value::none) { hidden = true; }
    void set(svgtag::attribute::display, svgtag::value::inherit) {}
    template <class Value> void set(svgtag::attribute::display, Value) {}
    // Any value other than visible (and inherit) hides the shapes, but children are still visited
    // and may set visible again.
    void set(svgtag::attribute::visibility, svgtag::value::visible) { style.visible = true; }
    template <class Value> void set(svgtag::attribute::visibility, Value) { style.visible = false; }
    void set(svgtag::attribute::visibility, svgtag::value::inherit) {}

    // Remembered for currentColor paints, which svg_finishpaint resolves against the shape's own
    // style.
    void set(svgtag::attribute::color, int rgb) { style.color = (uint32_t)rgb; }
    void set(svgtag::attribute::fill_opacity, double v) { style.fillopacity = std::clamp(v, 0.0, 1.0); }
    void set(svgtag::attribute::stroke_opacity, double v) { style.strokeopacity = std::clamp(v, 0.0, 1.0); }
    // Opacity accumulates down the tree: a group at 0.5 holding a shape at 0.5 leaves 0.25 on the
    // shape.
    void set(svgtag::attribute::opacity, double v) { style.opacity = parentopacity * std::clamp(v, 0.0, 1.0); }
    // In user units; the shape scales it into document space when it ends.
    void set(svgtag::attribute::stroke_width, double v) { style.strokewidth = v; }
    void set(svgtag::attribute::stroke_miterlimit, double v) { style.miterlimit = v; }
    void set(svgtag::attribute::fill_rule, svgtag::value::nonzero) { style.fillrule = svg_nonzero; }
    void set(svgtag::attribute::fill_rule, svgtag::value::evenodd) { style.fillrule = svg_evenodd; }
    void set(svgtag::attribute::stroke_linejoin, svgtag::value::miter) { style.linejoin = svg_joinmiter; }
    void set(svgtag::attribute::stroke_linejoin, svgtag::value::round) { style.linejoin = svg_joinround; }
    void set(svgtag::attribute::stroke_linejoin, svgtag::value::bevel) { style.linejoin = svg_joinbevel; }
    void set(svgtag::attribute::stroke_linecap, svgtag::value::butt) { style.linecap = svg_capbutt; }
    void set(svgtag::attribute::stroke_linecap, svgtag::value::round) { style.linecap = svg_capround; }
    void set(svgtag::attribute::stroke_linecap, svgtag::value::square) { style.linecap = svg_capsquare; }
    // Every state is copied from the parent, so "inherit" keeps what is there.
    template <class Attribute> void set(Attribute, svgtag::value::inherit) {}

    // Each paint attribute replaces the whole inherited paint, including any gradient reference it
    // carried.
    void set(svgtag::attribute::fill, svgtag::value::none) { style.fill = svg_rawpaint{}; }
    void set(svgtag::attribute::stroke, svgtag::value::none) { style.stroke = svg_rawpaint{}; }
    void set(svgtag::attribute::fill, svgtag::value::currentColor) { svg_setcurrent(style.fill); }
    void set(svgtag::attribute::stroke, svgtag::value::currentColor) { svg_setcurrent(style.stroke); }
    void set(svgtag::attribute::fill, int rgb, svgtag::skip_icc_color = {}) { svg_setcolor(style.fill, rgb); }
    void set(svgtag::attribute::stroke, int rgb, svgtag::skip_icc_color = {}) { svg_setcolor(style.stroke, rgb); }
    // References: only those inside the document can be followed; a paint
    // written after one is what is drawn when it cannot be.
    template <svg_paintattribute Attribute, class IRI> void set(Attribute, IRI const &)
    {
        // A reference outside the document has nothing to follow and no fallback, so the paint
        // becomes none.
        svg_paintof(Attribute()) = svg_rawpaint{};
    }
    template <svg_paintattribute Attribute, class IRI>
    void set(Attribute, svgtag::iri_fragment, IRI const &fragment)
    {
        // The colour part is cleared; if the gradient cannot be used later, svg_finishpaint finds
        // kind none and the paint draws nothing.
        svg_rawpaint &p = svg_paintof(Attribute());
        p = svg_rawpaint{};
        p.iri.assign(boost::begin(fragment), boost::end(fragment));
    }
    template <svg_paintattribute Attribute, class IRI, class Fallback>
    void set(Attribute t, IRI const &, Fallback fallback)
    {
        set(t, fallback);
    }
    // The fallback is set first, because setting it resets the paint; the reference is then
    // written over it, so svg_finishpaint tries the gradient and falls back to that colour.
    template <svg_paintattribute Attribute, class IRI, class Fallback>
    void set(Attribute t, svgtag::iri_fragment, IRI const &fragment, Fallback fallback)
    {
        set(t, fallback);
        svg_paintof(Attribute()).iri.assign(boost::begin(fragment), boost::end(fragment));
    }
    // A fallback colour carrying an ICC colour is routed to the plain colour form, ignoring the
    // ICC part.
    template <svg_paintattribute Attribute, class IRI>
    void set(Attribute t, svgtag::iri_fragment, IRI const &fragment, int rgb, svgtag::skip_icc_color)
    {
        set(t, svgtag::iri_fragment(), fragment, rgb);
    }
    template <svg_paintattribute Attribute, class IRI>
    void set(Attribute t, IRI const &, int rgb, svgtag::skip_icc_color)
    {
        set(t, rgb);
    }

    svg_doc &doc;
    svg_style style;
    svg_matrix ctm;
    // 0 only for the context made in svg_buildshapes; each child adds one.
    int depth = 0;
    bool hidden = false; // display none, or an empty viewport

private:
    // The parent's accumulated opacity, which the opacity attribute multiplies rather than
    // replaces.
    double parentopacity = 1;
    // The viewport's width and height as set_viewport received them, read back by
    // set_viewbox_size.
    double viewport[2] = {0, 0};
    // Filled by set_viewbox_transform; stays the identity for elements without a view box.
    svg_matrix viewbox = svg_identity;

    svg_rawpaint &svg_paintof(svgtag::attribute::fill) { return style.fill; }
    svg_rawpaint &svg_paintof(svgtag::attribute::stroke) { return style.stroke; }
    // A current-colour paint stores no rgb of its own; the flag makes svg_finishpaint take the
    // shape's color at the end.
    static void svg_setcurrent(svg_rawpaint &p)
    {
        p = svg_rawpaint{svg_paintcolor, 0, false, {}};
        p.current = true;
    }
    // Only the low 24 bits are kept; alpha comes later from the opacities.
    static void svg_setcolor(svg_rawpaint &p, int rgb)
    {
        p = svg_rawpaint{svg_paintcolor, 0, false, {}};
        p.rgb = (uint32_t)rgb & 0xFFFFFF;
    }
};

// An elliptical arc by its centre: radii (grown where they cannot span the
// end points), rotation, start angle and signed sweep, as SVG's
// implementation notes derive them from the end-point form.
struct svg_arc {
    // start and sweep are angles in radians on the unrotated, unit-scaled ellipse; sweep is
    // positive for a positive-angle direction and at most one full turn in size.
    double cx, cy, rx, ry, cosr, sinr, start, sweep;
};

// Half a circle from (0, 0) to (2, 0) with radii 1 and sweep set gives centre (1, 0), start pi,
// and after the adjustment below a sweep of +pi.
static svg_arc svg_arccentre(double x0, double y0, double rx, double ry, double degrees, bool large, bool sweep,
                             double x1, double y1)
{
    svg_arc a;
    const double r = degrees * (M_PI / 180.0);
    a.cosr = std::cos(r);
    a.sinr = std::sin(r);
    // The end points' half difference, rotated into the ellipse's axes, is the midpoint-relative
    // position of the start point.
    const double hx = 0.5 * (x0 - x1), hy = 0.5 * (y0 - y1);
    const double xp = a.cosr * hx + a.sinr * hy, yp = -a.sinr * hx + a.cosr * hy;
    // Above 1 the radii are too small to reach from one end point to the other, and both grow by
    // the square root, which leaves the ellipse just spanning them.
    const double grow = xp * xp / (rx * rx) + yp * yp / (ry * ry);
    if (grow > 1.0) {
        rx *= std::sqrt(grow);
        ry *= std::sqrt(grow);
    }
    // den is zero only when both end points coincide along the rotated axes, which the caller has
    // already excluded; then the centre sits at the midpoint.
    const double rx2 = rx * rx, ry2 = ry * ry, den = rx2 * yp * yp + ry2 * xp * xp;
    // max with 0 absorbs rounding that would make the radicand slightly negative after growing the
    // radii.
    double f = den > 0.0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - den) / den)) : 0.0;
    // Of the two possible centres, the flags choose the one giving the large or small arc in the
    // requested direction.
    if (large == sweep)
        f = -f;
    const double cxp = f * rx * yp / ry, cyp = -f * ry * xp / rx;
    a.cx = a.cosr * cxp - a.sinr * cyp + 0.5 * (x0 + x1);
    a.cy = a.sinr * cxp + a.cosr * cyp + 0.5 * (y0 + y1);
    a.rx = rx;
    a.ry = ry;
    // Angles are measured on the ellipse scaled to a unit circle, so atan2 gives the parameter t
    // that svg_arcpoint takes.
    a.start = std::atan2((yp - cyp) / ry, (xp - cxp) / rx);
    double end = std::atan2((-yp - cyp) / ry, (-xp - cxp) / rx), d = end - a.start;
    // The raw difference may run the wrong way; adding or subtracting a full turn makes its sign
    // match the sweep flag.
    if (sweep && d < 0)
        d += 2 * M_PI;
    else if (!sweep && d > 0)
        d -= 2 * M_PI;
    a.sweep = d;
    return a;
}

// The point of the arc at angle t, and its derivative there.
static void svg_arcpoint(const svg_arc &a, double t, double p[2], double v[2])
{
    // The ellipse point rotated by the arc's rotation; v is its derivative in t, used to place the
    // cubic control points.
    const double c = std::cos(t), s = std::sin(t);
    p[0] = a.cx + a.rx * c * a.cosr - a.ry * s * a.sinr;
    p[1] = a.cy + a.rx * c * a.sinr + a.ry * s * a.cosr;
    v[0] = -a.rx * s * a.cosr - a.ry * c * a.sinr;
    v[1] = -a.rx * s * a.sinr + a.ry * c * a.cosr;
}

// Context of a shape element: collects its subpaths in user space and, at
// the element's end, adds the shape to the document in document space.
class svg_shapectx : public svg_group {
public:
    // A shape inherits style and transform from its group like any child, plus its own path state.
    explicit svg_shapectx(svg_group &parent) : svg_group(parent) {}

    // Ends any open subpath first, so one that never got a segment is dropped before the new one
    // starts.
    void path_move_to(double x, double y, svgtag::coordinate::absolute)
    {
        svg_endsubpath();
        svg_beginsubpath(x, y);
    }
    // Lines are stored as cubics with controls at the thirds: (0, 0) to (3, 6) gets controls (1,
    // 2) and (2, 4), so every path is a uniform chain of cubics.
    void path_line_to(double x, double y, svgtag::coordinate::absolute)
    {
        if (!svg_continuesubpath())
            return;
        // The current point is the last x, y pair of the open subpath.
        double px = current->points[current->points.size() - 2], py = current->points.back();
        double dx = (x - px) / 3, dy = (y - py) / 3;
        svg_addcubic(px + dx, py + dy, x - dx, y - dy, x, y);
    }
    void path_cubic_bezier_to(double x1, double y1, double x2, double y2, double x, double y,
                              svgtag::coordinate::absolute)
    {
        if (svg_continuesubpath())
            svg_addcubic(x1, y1, x2, y2, x, y);
    }
    // Arcs come here whole (svg_pathpolicy): the SVG library's own
    // conversion spun for most of a minute on a zero radius.
    void path_elliptical_arc_to(double rx, double ry, double rotation, bool large, bool sweep, double x, double y,
                                svgtag::coordinate::absolute)
    {
        // Drawing without a current subpath is ignored unless a close has left a restart point.
        if (!svg_continuesubpath())
            return;
        double px = current->points[current->points.size() - 2], py = current->points.back();
        // Stops before arccentre, whose den would otherwise be zero.
        if (px == x && py == y)
            return; // SVG omits an arc that ends where it starts
        // A zero, infinite or not-a-number radius or rotation draws a straight line, as SVG treats
        // a zero radius.
        if (!(rx != 0.0 && ry != 0.0 && std::isfinite(rx) && std::isfinite(ry) && std::isfinite(rotation))) {
            path_line_to(x, y, svgtag::coordinate::absolute());
            return;
        }
        // Negative radii are taken by their size.
        svg_arc a = svg_arccentre(px, py, std::fabs(rx), std::fabs(ry), rotation, large, sweep, x, y);
        // Radii so far apart that their squares leave the doubles' range
        // span nothing a drawing could show: the line is what remains.
        if (!(std::isfinite(a.cx) && std::isfinite(a.cy) && std::isfinite(a.rx) && std::isfinite(a.ry) &&
              std::isfinite(a.start) && std::isfinite(a.sweep))) {
            path_line_to(x, y, svgtag::coordinate::absolute());
            return;
        }
        // At most an eighth of a turn a cubic (within 5e-6 of the radius),
        // so eight for the largest arc.
        const int n = std::clamp((int)std::ceil(std::fabs(a.sweep) / (0.25 * M_PI) - 1e-9), 1, 8);
        // For a half circle the sweep is pi, so n is 4, d is pi/4 and k is 4/3 tan(pi/16), the
        // control length per unit derivative.
        const double d = a.sweep / n, k = 4.0 / 3.0 * std::tan(d / 4);
        // Controls lie along the derivative at each end of the piece: forward from the start,
        // backward from the end.
        for (int i = 0; i < n; i++) {
            const double t0 = a.start + i * d, t1 = t0 + d;
            double p0[2], v0[2], p1[2], v1[2];
            svg_arcpoint(a, t0, p0, v0);
            svg_arcpoint(a, t1, p1, v1);
            // The last end is snapped to the written end point, so rounding in the angles cannot
            // leave a gap before the next segment.
            if (i == n - 1) {
                p1[0] = x;
                p1[1] = y;
            }
            svg_addcubic(p0[0] + k * v0[0], p0[1] + k * v0[1], p1[0] - k * v1[0], p1[1] - k * v1[1], p1[0], p1[1]);
        }
    }
    // A closed subpath ends on its start point; drawing that goes on without
    // a move starts a new subpath there.
    void path_close_subpath()
    {
        // Nothing to close: no subpath started, or it was already closed.
        if (!current)
            return;
        const std::vector<double> &p = current->points;
        double sx = p[0], sy = p[1];
        // A straight closing segment is only added when the subpath does not already end on its
        // start.
        if (p[p.size() - 2] != sx || p.back() != sy)
            path_line_to(sx, sy, svgtag::coordinate::absolute());
        current->closed = true;
        svg_endsubpath();
        // The next line, curve or arc without a move starts at the closed subpath's start point,
        // through svg_continuesubpath.
        restart = true;
        restartpoint[0] = sx;
        restartpoint[1] = sy;
    }
    // Called when the path data ends; a trailing subpath without a segment is dropped here.
    void path_exit() { svg_endsubpath(); }

    void on_exit_element();

private:
    // The shape's subpaths in user space, as x, y pairs: the start point, then three pairs per
    // cubic.
    std::vector<svg_rawpath> paths;
    // Always the last element of paths or null: it is set only right after emplace_back and
    // cleared before the next one, so growing the vector never leaves it dangling.
    svg_rawpath *current = nullptr;
    bool restart = false;
    double restartpoint[2] = {0, 0};

    // Clears any pending restart, so a later close restarts from this subpath instead.
    void svg_beginsubpath(double x, double y)
    {
        restart = false;
        paths.emplace_back();
        current = &paths.back();
        current->points = {x, y};
    }
    bool svg_continuesubpath()
    {
        // Revives the subpath after a close, so drawing continues from the closed start point.
        if (!current && restart)
            svg_beginsubpath(restartpoint[0], restartpoint[1]);
        return current != nullptr;
    }
    // Subpaths without a segment draw nothing and are dropped.
    void svg_endsubpath()
    {
        // Fewer than 8 values means only the start point (2 values), since each segment adds 6;
        // the dropped subpath is paths.back(), which current points to.
        if (current && current->points.size() < 8)
            paths.pop_back();
        current = nullptr;
    }
    void svg_addcubic(double x1, double y1, double x2, double y2, double x, double y)
    {
        // The limit counts every shape's cubic points together; once reached, the segment is left
        // out and the flag stops the traversal and refuses the document.
        if (doc.points + 3 > svg_maxpoints) {
            doc.overflow = true;
            return;
        }
        doc.points += 3;
        current->points.insert(current->points.end(), {x1, y1, x2, y2, x, y});
    }
};

// ------------------------------------------------------------ curve bounds

// Grows lo..hi by the cubic p0..p3 along one axis, extrema included.
static void svg_cubicrange(double p0, double p1, double p2, double p3, double &lo, double &hi)
{
    // lo and hi only grow, so one pair can collect the ranges of a chain of cubics.
    auto grow = [&](double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    // The end points always count; interior extrema are added below.
    grow(p0);
    grow(p3);
    // Roots of the derivative a t^2 + b t + c inside (0, 1).
    double d0 = p1 - p0, d1 = p2 - p1, d2 = p3 - p2;
    // The derivative of the cubic, divided by 3, is (1-t)^2 d0 + 2(1-t)t d1 + t^2 d2, which
    // expands to a t^2 + b t + c.
    double a = d0 - 2 * d1 + d2, b = 2 * (d1 - d0), c = d0;
    double roots[2];
    int n = 0;
    // A near-zero a leaves a linear equation: for 0, 1, 1, 0 the differences are 1, 0, -1, a is 0,
    // b is -2, and the root t = 0.5 gives the extremum 0.75.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12)
            roots[n++] = -c / b;
    } else {
        // A negative discriminant means the derivative keeps its sign and the end points are
        // already the extremes.
        double disc = b * b - 4 * a * c;
        if (disc >= 0) {
            double s = std::sqrt(disc);
            roots[n++] = (-b + s) / (2 * a);
            roots[n++] = (-b - s) / (2 * a);
        }
    }
    // Roots outside (0, 1) lie beyond the segment, and those at its ends equal the end points
    // already counted.
    for (int i = 0; i < n; i++) {
        double t = roots[i];
        if (t > 0 && t < 1) {
            double u = 1 - t;
            grow(u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3);
        }
    }
}

// Bounds (min x, min y, max x, max y) of a chain of cubics.
static void svg_pathbounds(const std::vector<double> &p, double *b)
{
    // The start point seeds the bounds, so a path needs at least one point.
    b[0] = b[2] = p[0];
    b[1] = b[3] = p[1];
    // Each cubic spans 8 values (its start is the previous end) and the step is 6; i + 7 < size
    // keeps every read inside a complete cubic.
    for (size_t i = 0; i + 7 < p.size(); i += 6) {
        svg_cubicrange(p[i], p[i + 2], p[i + 4], p[i + 6], b[0], b[2]);
        svg_cubicrange(p[i + 1], p[i + 3], p[i + 5], p[i + 7], b[1], b[3]);
    }
}

static void svg_unionbounds(double *into, const double *b)
{
    into[0] = std::min(into[0], b[0]);
    into[1] = std::min(into[1], b[1]);
    into[2] = std::max(into[2], b[2]);
    into[3] = std::max(into[3], b[3]);
}

void svg_shapectx::on_exit_element()
{
    svg_endsubpath();
    // Hidden, invisible and empty shapes leave nothing in the document, so every stored shape has
    // at least one path.
    if (hidden || !style.visible || paths.empty())
        return;
    svg_rawshape s;
    s.style = style;
    s.ctm = ctm;
    // userbox is the union of the paths' bounds in user space, before the transform, which
    // objectBoundingBox gradients need.
    s.userbox[0] = s.userbox[1] = HUGE_VAL;
    s.userbox[2] = s.userbox[3] = -HUGE_VAL;
    // The bounds are taken before each path's points are overwritten in place with document
    // coordinates.
    for (svg_rawpath &path : paths) {
        double b[4];
        svg_pathbounds(path.points, b);
        svg_unionbounds(s.userbox, b);
        // Points are transformed one by one; any result beyond svg_maxcoord, infinities and
        // not-a-number included, marks the document for refusal.
        for (size_t i = 0; i < path.points.size(); i += 2) {
            double x = path.points[i], y = path.points[i + 1];
            path.points[i] = ctm[0] * x + ctm[2] * y + ctm[4];
            path.points[i + 1] = ctm[1] * x + ctm[3] * y + ctm[5];
            // Written as !(a <= max) so that not-a-number also sets the flag.
            if (!(std::fabs(path.points[i]) <= svg_maxcoord && std::fabs(path.points[i + 1]) <= svg_maxcoord))
                doc.absurd = true;
        }
    }
    // Widths scale with the transform's mean scale.
    s.style.strokewidth *= std::sqrt(std::fabs(ctm[0] * ctm[3] - ctm[1] * ctm[2]));
    // A negative or not-a-number width, from the attribute or the transform, becomes 0.
    if (!(s.style.strokewidth >= 0))
        s.style.strokewidth = 0;
    if (s.style.strokewidth > svg_maxcoord)
        doc.absurd = true;
    // Moving the paths leaves the context empty; the element is ending and not visited again.
    s.paths = std::move(paths);
    doc.shapes.push_back(std::move(s));
}

// ------------------------------------------------------------- traversal

struct svg_control {
    // Hidden elements' children are skipped, and an overflow ends the descent everywhere.
    static bool proceed_to_element_content(svg_group const &c) { return !c.hidden && !c.doc.overflow; }
    // After an overflow no further siblings are visited, so the traversal winds down quickly.
    static bool proceed_to_next_child(svg_group const &c) { return !c.doc.overflow; }
    template <class XMLElement> static bool process_child(svg_group const &, XMLElement const &) { return true; }
};

struct svg_factories {
    // Every processed element that is not a shape gets a plain group context, made on the stack
    // from its parent.
    template <class Parent, class Element, class Enable = void> struct apply {
        typedef svgpp::factory::context::on_stack<svg_group> type;
    };
};

// Shape elements get svg_shapectx instead, selected by their membership in the library's shape
// list.
template <class Parent, class Element>
struct svg_factories::apply<
    Parent, Element, typename boost::enable_if<boost::mpl::has_key<svgpp::traits::shape_elements, Element>>::type> {
    typedef svgpp::factory::context::on_stack<svg_shapectx> type;
};

// Only the shape elements and svg, g, a and switch are traversed; gradients are read separately by
// svgparse.cpp.
typedef boost::mpl::fold<svgpp::traits::shape_elements,
                         boost::mpl::set<svgtag::element::svg, svgtag::element::g, svgtag::element::a,
                                         svgtag::element::switch_>::type,
                         boost::mpl::insert<boost::mpl::_1, boost::mpl::_2>>::type svg_elements;

// The presentation attributes svg_group handles; any other style attribute is not processed.
typedef boost::mpl::set<svgtag::attribute::transform, svgtag::attribute::display, svgtag::attribute::visibility,
                        svgtag::attribute::color, svgtag::attribute::fill, svgtag::attribute::fill_opacity,
                        svgtag::attribute::fill_rule, svgtag::attribute::stroke, svgtag::attribute::stroke_width,
                        svgtag::attribute::stroke_opacity, svgtag::attribute::stroke_linecap,
                        svgtag::attribute::stroke_linejoin, svgtag::attribute::stroke_miterlimit,
                        svgtag::attribute::opacity>::type svg_styleattributes;

// All attributes the traversal reads: the shapes' geometry, the viewports' and the style set
// above.
typedef boost::mpl::fold<
    boost::mpl::protect<
        boost::mpl::joint_view<svgpp::traits::shapes_attributes_by_element, svgpp::traits::viewport_attributes>>,
    svg_styleattributes, boost::mpl::insert<boost::mpl::_1, boost::mpl::_2>>::type svg_attributes;

// Absolute coordinates and cubics only, but arcs handed over whole.
struct svg_pathpolicy : svgpp::policy::path::minimal {
    // With this false the traversal calls path_elliptical_arc_to, whose own conversion handles
    // zero radii and far-apart radii.
    static const bool arc_as_cubic_bezier = false;
};

typedef svgpp::document_traversal<
    svgpp::context_factories<svg_factories>,
    svgpp::length_policy<svgpp::policy::length::forward_to_method<svg_group, const svg_lengths>>,
    svgpp::processed_elements<svg_elements>, svgpp::processed_attributes<svg_attributes>,
    svgpp::path_policy<svg_pathpolicy>, svgpp::document_traversal_control_policy<svg_control>,
    svgpp::viewport_policy<svgpp::policy::viewport::calculate>, svgpp::error_policy<svg_errors>>
    svg_traversal;

// ----------------------------------------------------------------- building

// A shape's gradient as it will be stored.
struct svg_gradientbuild {
    // Maps gradient space to document space before the final shift; svg_pack composes the shift on
    // top.
    svg_matrix xform;
    double coords[5];
    int spread;
    std::vector<svg_stop> stops;
};

struct svg_paintbuild {
    int kind = svg_paintnone;
    uint32_t color = 0;
    // -1 for no gradient; an index rather than a pointer, because the vector may still grow.
    int gradient = -1; // index into the built gradients
};

// Scales only the alpha byte, keeping red, green and blue: alpha 128 at 0.5 becomes 64.
static uint32_t svg_fadestop(uint32_t color, double alpha)
{
    return (color & 0xFFFFFF) | (uint32_t)std::lround((color >> 24) * alpha) << 24;
}

// Geometry, in gradient space, with the defaults of the units.
static void svg_gradientcoords(const svg_doc &doc, const svg_rawgradient &g, bool userspace, double *c)
{
    // In objectBoundingBox units gradient space is the unit square, so the defaults are fractions
    // of it; in userSpaceOnUse they are of the document's viewport.
    double w = userspace ? doc.viewport[0] : 1.0, h = userspace ? doc.viewport[1] : 1.0;
    if (!g.radial) {
        c[0] = g.x1.value_or(0);
        c[1] = g.y1.value_or(0);
        c[2] = g.x2.value_or(w);
        c[3] = g.y2.value_or(0);
        c[4] = 0;
        return;
    }
    c[0] = g.cx.value_or(0.5 * w);
    c[1] = g.cy.value_or(0.5 * h);
    // The default radius is 50% of the viewport's normalised diagonal: for 300 by 400 that is 0.5
    // x sqrt(125000), about 176.8; for the unit box it is 0.5.
    c[2] = g.r.value_or(0.5 * std::sqrt((w * w + h * h) / 2));
    c[3] = g.fx.value_or(c[0]);
    c[4] = g.fy.value_or(c[1]);
    // A focal point outside the circle is drawn from the circle's edge.
    double dx = c[3] - c[0], dy = c[4] - c[1], d = std::hypot(dx, dy), limit = c[2] * 0.999;
    // A focus on or beyond the circle is pulled in to 0.999 of the radius along the same direction
    // from the centre.
    if (d > limit) {
        c[3] = c[0] + dx * limit / d;
        c[4] = c[1] + dy * limit / d;
    }
}

// Turns a written paint into what is stored: a gradient that cannot be
// found, has no stops, or spans an empty bounding box, falls back to the
// paint's colour (or none); a single stop paints its colour.
static svg_paintbuild svg_finishpaint(svg_doc &doc, const svg_rawshape &s, const svg_rawpaint &p, double alpha,
                                      std::vector<svg_gradientbuild> &gradients)
{
    // Starts as paint none, which every early return that does not set a colour leaves in place.
    svg_paintbuild out;
    if (!p.iri.empty()) {
        std::optional<svg_rawgradient> g = svg_resolvegradient(doc, p.iri);
        // Without gradientUnits anywhere along the href chain, objectBoundingBox units apply.
        bool userspace = g && g->userspace.value_or(false);
        // The box in user space, measured before the shape's transform.
        double bw = s.userbox[2] - s.userbox[0], bh = s.userbox[3] - s.userbox[1];
        // One stop paints its colour, faded like the stops of a full gradient, and counts nothing
        // against the stop limit.
        if (g && g->stops.size() == 1) {
            out.kind = svg_paintcolor;
            out.color = svg_fadestop(g->stops[0].color, alpha);
            return out;
        }
        // Each shape keeps its own copy of the stops; their total is bounded.
        if (g && doc.stops + (int64_t)g->stops.size() > svg_maxstops) {
            // The flag refuses the whole document in svg_refusal.
            doc.manystops = true;
            return out;
        }
        // A bounding-box gradient on a shape with zero width or height, such as a straight
        // horizontal line, cannot span the box and falls through to the colour.
        if (g && !g->stops.empty() && (userspace || (bw > 0 && bh > 0))) {
            doc.stops += (int64_t)g->stops.size();
            svg_gradientbuild b;
            // The box matrix maps the unit square onto userbox, so gradient coordinates 0..1 land
            // on the shape's extent.
            svg_matrix box = userspace ? svg_identity : svg_matrix{bw, 0, 0, bh, s.userbox[0], s.userbox[1]};
            // Gradient space is first moved by gradientTransform, then by the box, then by the
            // shape's transform into document space.
            b.xform = svg_multiply(svg_multiply(s.ctm, box), g->xform.value_or(svg_identity));
            svg_gradientcoords(doc, *g, userspace, b.coords);
            // Every value missing along the href chain takes its default here: pad spread,
            // identity transform.
            b.spread = g->spread.value_or(svg_spreadpad);
            for (svg_stop stop : g->stops)
                b.stops.push_back({stop.offset, svg_fadestop(stop.color, alpha)});
            // The index is that of the entry about to be pushed, before the push changes the size.
            out.kind = g->radial ? svg_paintradial : svg_paintlinear;
            out.gradient = (int)gradients.size();
            gradients.push_back(std::move(b));
            return out;
        }
    }
    // Reached with no reference, or when the referenced gradient could not be used; the written
    // colour, if any, is drawn.
    if (p.kind == svg_paintcolor) {
        out.kind = svg_paintcolor;
        // Current-colour paints resolve here against the shape's own color attribute.
        out.color = svg_rgba(p.current ? s.style.color : p.rgb, alpha);
    }
    return out;
}

// Everything the packed image holds, before packing.
struct svg_build {
    std::vector<svg_paintbuild> fills, strokes;
    std::vector<svg_gradientbuild> gradients;
    std::vector<std::array<double, 4>> shapebounds;
    std::vector<std::array<double, 4>> pathbounds;
    double bounds[4] = {0, 0, 0, 0};
    int64_t paths = 0, stops = 0, points = 0;
};

// Runs only on traversals that neither overflowed nor went out of range, and resolves paints
// before any bounds are taken.
static void svg_measure(svg_doc &doc, svg_build &b)
{
    // The document's bounds start from the first shape's; with no shapes they stay all zero and
    // the image has no extent.
    bool first = true;
    for (const svg_rawshape &s : doc.shapes) {
        const svg_style &st = s.style;
        // Fill before stroke for each shape: gradient indices follow that order, and svg_pack
        // copies them in the same order.
        b.fills.push_back(svg_finishpaint(doc, s, st.fill, st.fillopacity * st.opacity, b.gradients));
        b.strokes.push_back(svg_finishpaint(doc, s, st.stroke, st.strokeopacity * st.opacity, b.gradients));
        // Always set by the loop below, since every stored shape has at least one path.
        std::array<double, 4> sb;
        for (size_t i = 0; i < s.paths.size(); i++) {
            std::array<double, 4> pb;
            svg_pathbounds(s.paths[i].points, pb.data());
            // Bounds here are of the transformed points, so they are document bounds, unlike the
            // shape's userbox.
            if (i == 0)
                sb = pb;
            else
                svg_unionbounds(sb.data(), pb.data());
            b.pathbounds.push_back(pb);
        }
        // The first shape seeds the bounds instead of the zero initial value, which would
        // otherwise pull in the origin.
        if (first)
            std::copy(sb.begin(), sb.end(), b.bounds);
        else
            svg_unionbounds(b.bounds, sb.data());
        first = false;
        b.shapebounds.push_back(sb);
        // The totals size the packed block in svg_pack.
        b.paths += (int64_t)s.paths.size();
        for (const svg_rawpath &p : s.paths)
            b.points += (int64_t)p.points.size() / 2;
    }
    // Only stops of built gradients need room; single-stop paints keep just their colour.
    for (const svg_gradientbuild &g : b.gradients)
        b.stops += (int64_t)g.stops.size();
}

static void svg_copypaint(svg_paint &to, const svg_paintbuild &from, svg_gradient *gradients)
{
    to.kind = from.kind;
    to.color = from.color;
    // The gradients are already in the block, so the pointer stays valid for as long as the image
    // does.
    to.gradient = from.gradient >= 0 ? &gradients[from.gradient] : nullptr;
}

// One block: the image, its shapes, paths, gradients, stops and points, all
// moved by (-ox, -oy).
static svg_image *svg_pack(const svg_doc &doc, const svg_build &b, double ox, double oy)
{
    // The block is laid out in order: the image, its shapes, all paths, gradients, stops and then
    // the point floats.
    size_t nshapes = doc.shapes.size(), ngrads = b.gradients.size();
    // The size is summed in 64 bits so that a huge document is refused instead of wrapping.
    int64_t bytes = (int64_t)sizeof(svg_image) + (int64_t)(nshapes * sizeof(svg_shape)) +
                    b.paths * (int64_t)sizeof(svg_path) + (int64_t)(ngrads * sizeof(svg_gradient)) +
                    b.stops * (int64_t)sizeof(svg_stop) + b.points * 2 * (int64_t)sizeof(float);
    // The allocator takes an int32_t size, so anything larger is refused as out of memory.
    if (bytes > INT32_MAX)
        return nullptr;
    // Zeroed memory leaves any field not written below at zero.
    uint8_t *block = (uint8_t *)sys_calloc(1, (int32_t)bytes);
    if (!block)
        return nullptr;
    // One allocation holds everything, which is why nsvg_delete frees a single pointer.
    svg_image *svg = (svg_image *)block;
    svg->shapes = (svg_shape *)(svg + 1);
    svg_path *paths = (svg_path *)(svg->shapes + nshapes);
    svg_gradient *grads = (svg_gradient *)(paths + b.paths);
    svg_stop *stops = (svg_stop *)(grads + ngrads);
    float *points = (float *)(stops + b.stops);
    svg->shapecount = (int32_t)nshapes;
    svg->width = (float)(b.bounds[2] - b.bounds[0]);
    svg->height = (float)(b.bounds[3] - b.bounds[1]);
    // Moves everything by the bounds' minimum, so the extent starts at (0, 0).
    const svg_matrix shift = {1, 0, 0, 1, -ox, -oy};
    for (size_t i = 0; i < ngrads; i++) {
        const svg_gradientbuild &g = b.gradients[i];
        // The shift composes on top of the gradient's matrix, so gradients follow their moved
        // shapes.
        svg_matrix m = svg_multiply(shift, g.xform);
        std::copy(m.begin(), m.end(), grads[i].xform);
        std::copy(g.coords, g.coords + 5, grads[i].coords);
        grads[i].spread = g.spread;
        grads[i].stopcount = (int32_t)g.stops.size();
        // Each gradient points at its own run of the shared stop array, and the cursor then moves
        // past it.
        grads[i].stops = stops;
        stops = std::copy(g.stops.begin(), g.stops.end(), stops);
    }
    // Paths were measured in this same order, shape by shape, so one running index matches
    // pathbounds to each path.
    size_t pathindex = 0;
    for (size_t i = 0; i < nshapes; i++) {
        const svg_rawshape &raw = doc.shapes[i];
        svg_shape &s = svg->shapes[i];
        svg_copypaint(s.fill, b.fills[i], grads);
        svg_copypaint(s.stroke, b.strokes[i], grads);
        s.opacity = (float)raw.style.opacity;
        s.strokewidth = (float)raw.style.strokewidth;
        s.miterlimit = (float)raw.style.miterlimit;
        s.fillrule = raw.style.fillrule;
        s.linejoin = raw.style.linejoin;
        s.linecap = raw.style.linecap;
        const double *sb = b.shapebounds[i].data();
        // Offsets are subtracted in double before narrowing, so coordinates near the content keep
        // float precision.
        float box[4] = {(float)(sb[0] - ox), (float)(sb[1] - oy), (float)(sb[2] - ox), (float)(sb[3] - oy)};
        std::copy(box, box + 4, s.bounds);
        s.paths = paths;
        s.pathcount = (int32_t)raw.paths.size();
        for (const svg_rawpath &rp : raw.paths) {
            // Paths are handed out consecutively from the shared array; each shape's paths pointer
            // marks the start of its run.
            svg_path &p = *paths++;
            const double *pb = b.pathbounds[pathindex++].data();
            float pbox[4] = {(float)(pb[0] - ox), (float)(pb[1] - oy), (float)(pb[2] - ox), (float)(pb[3] - oy)};
            std::copy(pbox, pbox + 4, p.bounds);
            p.points = points;
            p.count = (int32_t)(rp.points.size() / 2);
            p.closed = rp.closed;
            // Points are copied as floats relative to the new origin into the shared point array,
            // in subpath order.
            for (size_t k = 0; k < rp.points.size(); k += 2) {
                *points++ = (float)(rp.points[k] - ox);
                *points++ = (float)(rp.points[k + 1] - oy);
            }
        }
    }
    return svg;
}

// ---------------------------------------------------------------- result

// Why a traversed document is refused, or nothing.
static std::string svg_refusal(const svg_doc &doc)
{
    // Starts empty; an empty result means the document is accepted.
    char text[64] = "";
    // Only the first reason that applies is reported: out-of-range values, then too many points,
    // then too many stops.
    if (doc.absurd)
        snprintf(text, sizeof(text), "coordinates or widths out of range");
    else if (doc.overflow)
        snprintf(text, sizeof(text), "more than %lld path points", (long long)svg_maxpoints);
    else if (doc.manystops)
        snprintf(text, sizeof(text), "more than %lld gradient stops", (long long)svg_maxstops);
    return text;
}

// Takes the document after svg_prepare has walked it; why receives the refusal or failure text
// whenever null is returned.
svg_image *svg_buildshapes(xmlDoc *xml, svg_doc &doc, std::string &why)
{
    svg_build b;
    // Exceptions from the traversal or the measuring become the reason instead of escaping to the
    // loader.
    try {
        // The root group lives on this frame; it must outlive the traversal, which makes every
        // child context from it.
        svg_group root(doc);
        svg_traversal::load_document(xmlDocGetRootElement(xml), root);
        // A refused traversal is not measured, since it is about to be refused anyway.
        if (!doc.overflow && !doc.absurd)
            svg_measure(doc, b);
        why = svg_refusal(doc);
        // Checked after measuring, because svg_measure can still set manystops.
        if (!why.empty())
            return nullptr;
    } catch (const std::exception &e) {
        why = e.what();
        return nullptr;
    }
    // The bounds' minimum becomes the new origin, so the image starts at (0, 0) and measures
    // bounds[2] - bounds[0] by bounds[3] - bounds[1].
    svg_image *svg = svg_pack(doc, b, b.bounds[0], b.bounds[1]);
    if (!svg)
        why = "no memory for the shapes";
    return svg;
}
