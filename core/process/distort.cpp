// Distortions.  Each is a polynomial warp whose source position is the
// destination position plus a displacement that is a polynomial with small
// integer coefficients in the normalized coordinates X = x / cx, Y = y / cy
// (cx, cy the half sizes), scaled by the strength.  The displacement is
// expanded with exact integer arithmetic and then turned into the warp's
// coefficients of x^i y^j by dividing by cx^i cy^j.
//
// The row loops of this file (the ellipse and the sphere's choice between
// the warped picture and the source) run in bands of rows on the core's
// worker threads (forEachBand); the warp bands its own rows.
#include "core/process/distort.h"

#include <algorithm>
#include <cmath>

#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/process/frame.h"
#include "core/process/geometry.h"
#include "core/process/planes.h"

namespace orvo {
namespace {

// Whether sample x of a row lies inside the ellipse of ellipseMask, with
// `rowTerm` = 4 (y - cy)² / h² of the row.
inline bool insideEllipse(int64_t x, int64_t centreX, double w2, double rowTerm) {
    const double dx = static_cast<double>(x - centreX);
    return 4.0 * dx * dx / w2 + rowTerm <= 1.0;
}

// The columns [*first, *end) of a row of `width` inside the ellipse: a run
// around the centre, since the test grows with (x - cx)² (every step of it
// rounds monotonically).  Empty when no column is.
void ellipseColumns(int64_t width, int64_t centreX, double w2, double rowTerm, int64_t *first, int64_t *end) {
    int64_t a = 0;
    while (a < width && !insideEllipse(a, centreX, w2, rowTerm)) ++a;
    int64_t b = width;
    while (b > a && !insideEllipse(b - 1, centreX, w2, rowTerm)) --b;
    *first = a;
    *end = b;
}

// A polynomial in X and Y of degree at most 3 in each, integer coefficients.
struct Poly {
    int64_t c[4][4] = {};  // c[i][j]: coefficient of X^i Y^j

    static Poly constant(int64_t k) {
        Poly p;
        p.c[0][0] = k;
        return p;
    }
    static Poly x() {
        Poly p;
        p.c[1][0] = 1;
        return p;
    }
    static Poly y() {
        Poly p;
        p.c[0][1] = 1;
        return p;
    }
    Poly operator+(const Poly &o) const {
        Poly p;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) p.c[i][j] = c[i][j] + o.c[i][j];
        return p;
    }
    Poly operator-(const Poly &o) const { return *this + o * constant(-1); }
    // Terms beyond degree 3 in a variable do not occur in the displacements
    // used here.
    Poly operator*(const Poly &o) const {
        Poly p;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; i + k < 4; ++k)
                    for (int l = 0; j + l < 4; ++l) p.c[i + k][j + l] += c[i][j] * o.c[k][l];
        return p;
    }
};

// Position of X^i Y^j in a coefficient row.
int termIndex(int i, int j) {
    static constexpr int index[4][4] = {{0, 2, 5, 9}, {1, 4, 8, 12}, {3, 7, 11, 13}, {6, 10, 14, 15}};
    return index[i][j];
}

double power(double base, int n) {
    double p = 1.0;
    for (int k = 0; k < n; ++k) p *= base;
    return p;
}

// Rows of sx = x + cx A dx(X, Y) and sy = y + cy A dy(X, Y).
void rowsOf(const Poly &dx, const Poly &dy, double strength, double cx, double cy, double xRow[16],
            double yRow[16]) {
    for (int k = 0; k < 16; ++k) xRow[k] = yRow[k] = 0.0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // cx x kA / (cx^i cy^j), written with the fewest divisions.
            if (dx.c[i][j] != 0) {
                const double k = static_cast<double>(dx.c[i][j]) * strength;
                xRow[termIndex(i, j)] = i == 0 ? k * cx / power(cy, j) : k / (power(cx, i - 1) * power(cy, j));
            }
            if (dy.c[i][j] != 0) {
                const double k = static_cast<double>(dy.c[i][j]) * strength;
                yRow[termIndex(i, j)] = j == 0 ? k * cy / power(cx, i) : k / (power(cx, i) * power(cy, j - 1));
            }
        }
    }
    xRow[1] += 1.0;
    yRow[2] += 1.0;
}

double pinchStrength(int32_t amount) {
    const double a = amount;
    return amount < 0 ? -a / (100.0 - 2.0 * a) : -a * 0.01;
}

double spherizeStrength(int32_t amount) {
    const double a = amount;
    return amount >= 0 ? a / (a + 50.0) : a * 0.005;
}

// Leaves the environment's "matchPointState" as it found it.
class MatchPointState {
public:
    MatchPointState(Environment *env, int32_t state) : env_(env), saved_(envAttr(env, EnvAttr::matchPointState)) {
        setEnvAttr(env, EnvAttr::matchPointState, state);
    }
    ~MatchPointState() { setEnvAttr(env_, EnvAttr::matchPointState, saved_); }
    MatchPointState(const MatchPointState &) = delete;
    MatchPointState &operator=(const MatchPointState &) = delete;

private:
    Environment *env_;
    int32_t saved_;
};

// Warps `source` into the rectangle `box` of `destination` only: the warp
// runs into an image of the box's size placed at the box by its match point
// (so that its pixels take their positions in the whole picture), which is
// then pasted.
int warpInto(Environment *env, DataObject *source, DataObject *destination, const Box &box, const double xRow[16],
             const double yRow[16]) {
    const CmiAttribute list[] = {
        {"xDimension", static_cast<intptr_t>(box.width)},
        {"yDimension", static_cast<intptr_t>(box.height)},
        {"xMatchPoint", source->get(Attr::xMatchPoint) - static_cast<intptr_t>(box.x)},
        {"yMatchPoint", source->get(Attr::yMatchPoint) - static_cast<intptr_t>(box.y)},
    };
    DataObject *part = deriveImage(env, destination, list);
    if (part == nullptr) return lastError(env);
    int code;
    {
        MatchPointState aligned(env, 1);
        code = warpAffine(env, source, part, xRow, yRow);
    }
    if (code == kOk) code = pasteRegion(env, part, destination, box.x, box.y);
    destroyObject(env, part);
    return code;
}

}  // namespace

void pinchRows(int32_t amount, int64_t width, int64_t height, int quadrant, double xRow[16], double yRow[16]) {
    const bool right = (quadrant & 1) != 0, bottom = (quadrant & 2) != 0;
    // u, v: distances from the quadrant's own borders; displacements point
    // towards the centre.
    const Poly u = right ? Poly::constant(2) - Poly::x() : Poly::x();
    const Poly v = bottom ? Poly::constant(2) - Poly::y() : Poly::y();
    const Poly one = Poly::constant(1);
    const Poly common = u * v * (u + v);
    Poly du = common * (one - u), dv = common * (one - v);
    if (right) du = du * Poly::constant(-1);
    if (bottom) dv = dv * Poly::constant(-1);
    rowsOf(du, dv, pinchStrength(amount), static_cast<double>(width) * 0.5, static_cast<double>(height) * 0.5, xRow,
           yRow);
}

void spherizeRows(int32_t direction, int32_t amount, int64_t width, int64_t height, double xRow[16],
                  double yRow[16]) {
    const Poly one = Poly::constant(1);
    const Poly s = Poly::x() - one, t = Poly::y() - one;
    // The source is the centre plus (s, t) x (1 - B (1 - r²)): a
    // displacement of -B s (1 - r²) and -B t (1 - r²).
    Poly dx, dy;
    if (direction == 48) {
        dx = s * (s * s - one);
    } else if (direction == 49) {
        dy = t * (t * t - one);
    } else {
        const Poly r2 = s * s + t * t;
        dx = s * (r2 - one);
        dy = t * (r2 - one);
    }
    rowsOf(dx, dy, spherizeStrength(amount), static_cast<double>(width) * 0.5, static_cast<double>(height) * 0.5,
           xRow, yRow);
}

int ellipseMask(Environment *env, DataObject *mask, int32_t shape, const int64_t centre[2], const int64_t size[2]) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkObject(env, mask)) return code;
    if (shape != kEllipse) return kOk;
    if (mask->get32(Attr::dataType) != code::kNonnegativeInteger || storagePrecision(env, mask) != 8) {
        return fail(env, kMismatchDataType);
    }
    Planes planes;
    if (int code = planes.open(env, mask, true)) return code;
    const double w2 = static_cast<double>(size[0]) * static_cast<double>(size[0]);
    const double h2 = static_cast<double>(size[1]) * static_cast<double>(size[1]);
    const int64_t width = planes.width();
    forEachBand(planes.height(), minimumBandRows(width * planes.bands()), [&](int64_t from, int64_t end) {
        for (int64_t y = from; y < end; ++y) {
            const double dy = static_cast<double>(y - centre[1]);
            const double rowTerm = 4.0 * dy * dy / h2;
            int64_t x0, x1;
            ellipseColumns(width, centre[0], w2, rowTerm, &x0, &x1);
            for (int64_t b = 0; b < planes.bands() && x1 > x0; ++b) {
                std::fill(planes.row(b, y) + x0, planes.row(b, y) + x1, uint8_t{255});
            }
        }
    });
    return planes.close();
}

int pinchImage(Environment *env, DataObject *source, DataObject *destination, int32_t amount) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkObject(env, source)) return code;
    const int64_t width = source->get(Attr::xDimension), height = source->get(Attr::yDimension);
    // Quadrants of ceil(W/2) x ceil(H/2) at offsets 0 and floor(W/2): for
    // odd sizes the later quadrant takes the shared middle column or row.
    const int64_t qw = (width + 1) / 2, qh = (height + 1) / 2;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        double xRow[16], yRow[16];
        pinchRows(amount, width, height, quadrant, xRow, yRow);
        const Box box{(quadrant & 1) ? width / 2 : 0, (quadrant & 2) ? height / 2 : 0, qw, qh};
        if (int code = warpInto(env, source, destination, box, xRow, yRow)) return code;
    }
    return kOk;
}

int spherizeImage(Environment *env, DataObject *source, DataObject *destination, int32_t direction,
                  int32_t amount) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkObject(env, source)) return code;
    const int64_t width = source->get(Attr::xDimension), height = source->get(Attr::yDimension);
    double xRow[16], yRow[16];
    spherizeRows(direction, amount, width, height, xRow, yRow);
    if (direction == 48 || direction == 49) return warpAffine(env, source, destination, xRow, yRow);

    // The sphere changes only the pixels inside the inscribed ellipse (the
    // one ellipseMask draws for the picture's centre and size): the warped
    // picture is taken there and the source everywhere else.
    if (int code = warpAffine(env, source, destination, xRow, yRow)) return code;
    Planes in, out;
    int code = in.open(env, source, false);
    if (code == kOk) code = out.open(env, destination, true);
    if (code == kOk) {
        const int64_t w = std::min(in.width(), out.width());
        const int64_t h = std::min(in.height(), out.height());
        const int64_t bands = std::min(in.bands(), out.bands());
        const int64_t centreX = width / 2, centreY = height / 2;
        const double w2 = static_cast<double>(width) * static_cast<double>(width);
        const double h2 = static_cast<double>(height) * static_cast<double>(height);
        forEachBand(h, minimumBandRows(w * bands), [&](int64_t from, int64_t end) {
            for (int64_t y = from; y < end; ++y) {
                const double dy = static_cast<double>(y - centreY);
                int64_t x0, x1;
                ellipseColumns(w, centreX, w2, 4.0 * dy * dy / h2, &x0, &x1);
                for (int64_t b = 0; b < bands; ++b) {
                    const uint8_t *src = in.row(b, y);
                    uint8_t *dst = out.row(b, y);
                    std::copy(src, src + x0, dst);
                    std::copy(src + x1, src + w, dst + x1);
                }
            }
        });
    }
    const int written = code == kOk ? out.close() : kOk;
    in.close();
    return code != kOk ? code : written;
}

}  // namespace orvo
