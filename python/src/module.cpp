// orvo._orvo: the library's C interface (orvocore.h) for Python, over NumPy
// arrays.  The pure-Python package `orvo` builds its functions on these.
//
// Pictures cross as packed bitmaps.  A bitmap of 8 or 24 bits a pixel that
// the library returns is handed to Python as a view of its own block, kept
// locked and freed when the array goes (the rows bottom-up and blue first,
// so the view has a negative row stride and a negative sample stride):
// nothing is copied.  Such a view given back to a call is passed as its
// block, again without a copy.  Any other array (and 1- and 4-bit bitmaps
// either way) is copied once, since a bitmap's rows are padded to 4 bytes,
// stored bottom-up and blue first.
//
// The interpreter lock is released around every call into the library and
// every copy of pixels; errors are raised as orvo.Error with the status, its
// text and errno of the failed system call.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/process/operations.h"
#include "orvo/orvocore.h"
#include "orvo/orvostatus.h"

namespace py = pybind11;

namespace {

// Moves pictures between NumPy and the library in both directions. Reading runs sourceOf, then
// inquireFormat and a library read into a Block, then toArray, which either hands the block to a
// capsule behind a strided view or unpacks it into a new array. Writing, encoding and process go
// the other way through toBitmap, which checks the array and palette and then either borrows a
// block that viewedBlock recognises by the kDibCapsule tag or builds and owns a new one. Every
// failure goes through raiseStatus, which works only after the module initialiser has stored the
// Error class in errorClass. Each errno is read right after its library call, before other calls
// can change it.
constexpr const char *kDibCapsule = "orvo.bitmap";
// Size of the header this code writes. parseLayout also accepts larger header sizes stored in the
// first word and finds the colour table right after whatever size is stored there.
constexpr size_t kHeaderBytes = 40;

// The pointer is made once and never deleted, so no py::object destructor runs at process exit.
// The module initialiser assigns the Error class into it before any function can call raiseStatus.
py::object &errorClass() {
    static py::object *cls = nullptr;
    if (!cls) cls = new py::object();  // lives as long as the interpreter
    return *cls;
}

// Builds an Error instance by calling the class with the four constructor arguments, sets it as
// the pending Python exception, and throws error_already_set so pybind11 passes that exact
// instance back to the caller.
[[noreturn]] void raiseStatus(int32_t status, int cause, const std::string &what) {
    py::object error = errorClass()(status, OrvoStatusText(status), cause, what);
    PyErr_SetObject(errorClass().ptr(), error.ptr());
    throw py::error_already_set();
}

// A block the library returned; frees it unless released.
struct Block {
    HGLOBAL handle = nullptr;
    explicit Block(HGLOBAL h = nullptr) : handle(h) {}
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    Block(Block &&other) noexcept : handle(other.release()) {}
    Block &operator=(Block &&other) noexcept {
        if (this != &other) {
            if (handle) GlobalFree(handle);
            handle = other.release();
        }
        return *this;
    }
    ~Block() {
        if (handle) GlobalFree(handle);
    }
    HGLOBAL release() { return std::exchange(handle, nullptr); }
};

// Little-endian reads and writes, independent of the host's byte order. The top byte is widened
// before shifting so the shift does not go into the sign bit of int.
uint32_t readU32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t readU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The layout of a packed bitmap, checked against its block's size.
struct Layout {
    int32_t width = 0, height = 0, bits = 0;
    bool bottomUp = true;
    size_t colours = 0, rowBytes = 0, pixelOffset = 0;
};

// Validates a header and computes the layout, returning false rather than throwing so that callers
// can choose between raising and simply declining to share the block. Every offset it computes is
// checked against `size`, so the later reads stay inside the block.
bool parseLayout(const uint8_t *base, size_t size, Layout &out) {
    // The first word is the header size. It must cover at least kHeaderBytes and fit inside the
    // block.
    if (size < kHeaderBytes || readU32(base) < kHeaderBytes || readU32(base) > size) return false;
    const int32_t w = int32_t(readU32(base + 4)), h = int32_t(readU32(base + 8));
    const int bits = readU16(base + 14);
    // The word at offset 16 must be zero. A negative height marks a top-down bitmap, and INT32_MIN
    // is rejected because negating it overflows.
    if (readU32(base + 16) != 0 || w <= 0 || h == 0 || h == std::numeric_limits<int32_t>::min()) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    Layout l;
    l.width = w;
    l.height = h < 0 ? -h : h;
    l.bottomUp = h > 0;
    l.bits = bits;
    const uint32_t used = readU32(base + 32);
    // A 24-bit bitmap may carry a table too (colours used); it is skipped.
    l.colours = used ? used : bits <= 8 ? (1u << bits) : 0;
    if (bits <= 8 ? l.colours > 256 : l.colours > size / 4) return false;
    // Rows are padded to whole 32-bit words. For example, width 3 at 24 bits gives (72+31)/32*4 =
    // 12 bytes, of which 9 are pixels. Width 10 at 1 bit gives (10+31)/32*4 = 4 bytes.
    l.rowBytes = (size_t(w) * bits + 31) / 32 * 4;
    l.pixelOffset = readU32(base) + l.colours * 4;
    // Checked as a division so rowBytes*height cannot overflow. rowBytes is at least 4 here
    // because the width and the bit depth are both positive.
    if (l.pixelOffset > size || (size - l.pixelOffset) / l.rowBytes < size_t(l.height)) return false;
    out = l;
    return true;
}

// True only for a 256-entry table in which entry i is (i, i, i). The fourth byte of each entry is
// ignored.
bool isGreyRamp(const uint8_t *palette, size_t colours) {
    if (colours != 256) return false;
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t *e = palette + 4 * i;
        if (e[0] != i || e[1] != i || e[2] != i) return false;
    }
    return true;
}

// A locked block owned by a capsule: the base of the arrays viewing it.
struct LockedBlock {
    HGLOBAL handle;
    uint8_t *address;
};

// The capsule's destructor unlocks and frees the block, and then frees this record. NumPy drops
// the capsule with the last array whose base chain leads to it.
py::capsule lockedCapsule(HGLOBAL handle, uint8_t *address) {
    auto *owner = new LockedBlock{handle, address};
    return py::capsule(owner, kDibCapsule, [](PyObject *o) {
        auto *b = static_cast<LockedBlock *>(PyCapsule_GetPointer(o, kDibCapsule));
        // A null pointer means the name did not match; then there is nothing to release.
        if (!b) return;
        GlobalUnlock(b->handle);
        GlobalFree(b->handle);
        delete b;
    });
}

// (pixels, palette or None): the bitmap in `block` as an array, taking the
// block over.  Grey bitmaps (8 bits under the grey ramp) have no palette.
py::tuple toArray(Block &block) {
    // On any failure before the block is handed to a capsule, `block` still owns the handle, and
    // its destructor frees it as the exception leaves the caller.
    const SIZE_T size = GlobalSize(block.handle);
    auto *base = static_cast<uint8_t *>(GlobalLock(block.handle));
    Layout l;
    if (!base || !parseLayout(base, size, l)) {
        if (base) GlobalUnlock(block.handle);
        raiseStatus(CMI_STATUS_SYSTEM_ERROR, 0, "the library returned a bitmap of an unknown layout");
    }
    // The colour table starts right after the header, at the offset given by the header's own size
    // word.
    const uint8_t *paletteBytes = base + readU32(base);
    py::object palette = py::none();
    // The palette is turned from blue-green-red-reserved quads into (colours, 3) RGB rows. 24-bit
    // pictures and grey 8-bit pictures get None.
    if (l.bits <= 8 && !(l.bits == 8 && isGreyRamp(paletteBytes, l.colours))) {
        py::array_t<uint8_t> p({py::ssize_t(l.colours), py::ssize_t(3)});
        auto *d = p.mutable_data();
        for (size_t i = 0; i < l.colours; ++i) {
            d[3 * i] = paletteBytes[4 * i + 2];
            d[3 * i + 1] = paletteBytes[4 * i + 1];
            d[3 * i + 2] = paletteBytes[4 * i];
        }
        palette = std::move(p);
    }
    const py::ssize_t row = py::ssize_t(l.rowBytes);
    // `top` points to the first byte of the picture's top row. In a bottom-up bitmap that row is
    // stored last, so the view walks backwards through memory with a negative row stride.
    uint8_t *top = base + l.pixelOffset + (l.bottomUp ? size_t(l.height - 1) * l.rowBytes : 0);
    const py::ssize_t rowStride = l.bottomUp ? -row : row;
    // Only the 8- and 24-bit layouts map onto byte arrays directly. The block stays locked and
    // moves to the capsule, so `block` no longer frees it.
    if (l.bits == 24 || l.bits == 8) {
        HGLOBAL handle = block.release();
        py::capsule owner = lockedCapsule(handle, base);
        py::array pixels;
        if (l.bits == 24) {
            // Each pixel is stored blue, green, red. Starting at byte 2 with a sample stride of -1
            // makes channel 0 red and channel 2 blue.
            pixels = py::array(py::dtype::of<uint8_t>(), {py::ssize_t(l.height), py::ssize_t(l.width), py::ssize_t(3)},
                               {rowStride, py::ssize_t(3), py::ssize_t(-1)}, top + 2, owner);
        } else {
            pixels = py::array(py::dtype::of<uint8_t>(), {py::ssize_t(l.height), py::ssize_t(l.width)},
                               {rowStride, py::ssize_t(1)}, top, owner);
        }
        return py::make_tuple(pixels, palette);
    }
    // 1 and 4 bits: unpacked into one index a byte.
    py::array_t<uint8_t> pixels({py::ssize_t(l.height), py::ssize_t(l.width)});
    uint8_t *out = pixels.mutable_data();
    {
        py::gil_scoped_release unlocked;
        const int per = 8 / l.bits;
        const int mask = (1 << l.bits) - 1;
        for (int32_t y = 0; y < l.height; ++y) {
            const uint8_t *src = top + rowStride * y;
            uint8_t *dst = out + size_t(y) * size_t(l.width);
            for (int32_t x = 0; x < l.width; ++x) {
                // Samples are packed from the high bit down. With 4 bits (per = 2), x = 2 reads
                // the high nibble of src[1] (shift 4) and x = 3 reads the low nibble (shift 0).
                // With 1 bit, x = 0 reads bit 7.
                const int shift = 8 - l.bits * (1 + x % per);
                dst[x] = uint8_t((src[x / per] >> shift) & mask);
            }
        }
    }
    // The block stays in `block` and is freed by its destructor once the caller's frame ends.
    GlobalUnlock(block.handle);
    return py::make_tuple(pixels, palette);
}

// Formats the shape like a Python tuple, with a trailing comma for one dimension: "(5,)".
std::string shapeText(const py::array &a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// The bitmap a call takes: the array's own block when it is a whole view
// of one with the same palette, else a new block with the pixels copied.
struct Bitmap {
    // `owned` is empty when `handle` borrows a viewed block. That block stays alive through the
    // capsule of the array the caller passed in.
    Block owned;
    HGLOBAL handle = nullptr;
    int32_t mode = 0;  // CMI_MODE_* of the picture
};

// Only 24 reaches the default branch from the callers here.
int32_t modeOf(int bits, bool grey) {
    switch (bits) {
    case 1: return CMI_MODE_BITMAP;
    case 4: return CMI_MODE_16_COLOURS;
    case 8: return grey ? CMI_MODE_GRAYSCALE : CMI_MODE_256_COLOURS;
    default: return CMI_MODE_RGB;
    }
}

// Whether `pixels` views the whole of the block behind it, with `palette`
// (None: the grey ramp); the block's handle then, else null.
HGLOBAL viewedBlock(const py::array &pixels, const std::optional<py::array> &palette, int32_t &mode) {
    // The array counts as a view only if its base is exactly a capsule with this module's tag.
    // Arrays sliced from such a view usually have the same base, so the shape, strides and data
    // pointer are checked as well.
    py::handle base = pixels.base();
    if (!base || !PyCapsule_CheckExact(base.ptr()) || std::strcmp(PyCapsule_GetName(base.ptr()), kDibCapsule) != 0)
        return nullptr;
    auto *b = static_cast<LockedBlock *>(PyCapsule_GetPointer(base.ptr(), kDibCapsule));
    if (!b) {
        // Clears the error PyCapsule_GetPointer set, so the caller falls back to copying instead
        // of finding a stale exception.
        PyErr_Clear();
        return nullptr;
    }
    Layout l;
    if (!parseLayout(b->address, GlobalSize(b->handle), l) || (l.bits != 8 && l.bits != 24)) return nullptr;
    const py::ssize_t row = py::ssize_t(l.rowBytes);
    const uint8_t *top = b->address + l.pixelOffset + (l.bottomUp ? size_t(l.height - 1) * l.rowBytes : 0);
    const py::ssize_t rowStride = l.bottomUp ? -row : row;
    // The view must cover the whole bitmap with the original row direction. A flipped view such as
    // a[::-1] has the opposite row stride and is copied instead.
    if (pixels.shape(0) != l.height || pixels.shape(1) != l.width || pixels.strides(0) != rowStride) return nullptr;
    const uint8_t *paletteBytes = b->address + readU32(b->address);
    if (l.bits == 24) {
        if (pixels.ndim() != 3 || pixels.strides(1) != 3 || pixels.strides(2) != -1 || pixels.data() != top + 2)
            return nullptr;
        mode = CMI_MODE_RGB;
        return b->handle;
    }
    if (pixels.ndim() != 2 || pixels.strides(1) != 1 || pixels.data() != top) return nullptr;
    const bool grey = isGreyRamp(paletteBytes, l.colours);
    // Without a palette, only a grey-ramp block is shared. With a palette, the block must be
    // non-grey and match it entry by entry, so the mode passed on agrees with what the caller
    // meant.
    if (!palette) {
        if (!grey) return nullptr;
    } else {
        const auto &p = *palette;
        if (grey || size_t(p.shape(0)) != l.colours) return nullptr;
        auto u = p.unchecked<uint8_t, 2>();
        for (size_t i = 0; i < l.colours; ++i) {
            if (u(i, 0) != paletteBytes[4 * i + 2] || u(i, 1) != paletteBytes[4 * i + 1] ||
                u(i, 2) != paletteBytes[4 * i])
                return nullptr;
        }
    }
    mode = modeOf(8, grey);
    return b->handle;
}

// The shape limits keep the height and width within int32 after the casts in toBitmap.
py::array checkedPixels(const py::handle &object, const char *what) {
    if (!py::isinstance<py::array>(object))
        throw py::type_error(std::string(what) + ": expected a numpy.ndarray of uint8, got " +
                             std::string(py::str(py::type::of(object).attr("__name__"))));
    auto a = py::reinterpret_borrow<py::array>(object);
    if (!a.dtype().is(py::dtype::of<uint8_t>()))
        throw py::type_error(std::string(what) + ": expected dtype uint8, got " + std::string(py::str(a.dtype())));
    if (!(a.ndim() == 2 || (a.ndim() == 3 && a.shape(2) == 3)))
        throw py::value_error(std::string(what) + ": expected shape (height, width) or (height, width, 3), got " +
                              shapeText(a));
    if (a.shape(0) < 1 || a.shape(1) < 1 || a.shape(0) > std::numeric_limits<int32_t>::max() / 2 ||
        a.shape(1) > std::numeric_limits<int32_t>::max() / 32)
        throw py::value_error(std::string(what) + ": expected at least one row and one column of at most 2^26, got " +
                              shapeText(a));
    return a;
}

// None means no palette. A palette is accepted only with a 2-D index array, and its checks allow
// the fixed 2-D unchecked access used later.
std::optional<py::array> checkedPalette(const py::object &object, const py::array &pixels, const char *what) {
    if (object.is_none()) return std::nullopt;
    if (pixels.ndim() != 2)
        throw py::value_error(std::string(what) + ": a palette goes with an index array of shape (height, width)");
    if (!py::isinstance<py::array>(object)) throw py::type_error(std::string(what) + ": expected a palette array");
    auto p = py::reinterpret_borrow<py::array>(object);
    if (!p.dtype().is(py::dtype::of<uint8_t>()))
        throw py::type_error(std::string(what) + ": expected a palette of dtype uint8, got " +
                             std::string(py::str(p.dtype())));
    if (p.ndim() != 2 || p.shape(1) != 3 || p.shape(0) < 1 || p.shape(0) > 256)
        throw py::value_error(std::string(what) + ": expected a palette of shape (colours, 3), 1 to 256 colours, got " +
                              shapeText(p));
    return p;
}

// Copies `pixels` (and `palette`) into a new bitmap: 24 bits for colour, 8
// for grey, 1, 4 or 8 for palette indexes by the palette's size.
Bitmap toBitmap(const py::handle &object, const py::object &paletteObject, const char *what) {
    py::array pixels = checkedPixels(object, what);
    std::optional<py::array> palette = checkedPalette(paletteObject, pixels, what);
    Bitmap result;
    // A whole view of a library bitmap goes through without a copy. From here on a new block is
    // built.
    if ((result.handle = viewedBlock(pixels, palette, result.mode))) return result;

    const int32_t height = int32_t(pixels.shape(0)), width = int32_t(pixels.shape(1));
    const size_t colours = palette ? size_t(palette->shape(0)) : 0;
    // The depth follows the palette size. For example, 5 colours give 4 bits and a 16-entry table
    // in which entries 5 to 15 stay zero; 200 colours give 8 bits.
    const int bits = pixels.ndim() == 3 ? 24 : !palette ? 8 : colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
    const size_t tableColours = pixels.ndim() == 3 ? 0 : !palette ? 256 : size_t(1) << bits;
    const size_t rowBytes = (size_t(width) * bits + 31) / 32 * 4;
    const size_t offset = kHeaderBytes + tableColours * 4;
    const size_t size = offset + rowBytes * size_t(height);
    result.owned.handle = GlobalAlloc(GHND, size);
    // The library's out-of-memory status is not used; the system-error status is raised with
    // ENOMEM as the cause.
    if (!result.owned.handle) raiseStatus(CMI_STATUS_SYSTEM_ERROR, ENOMEM, "no memory for the bitmap");
    result.handle = result.owned.handle;
    result.mode = modeOf(bits, !palette);
    auto *base = static_cast<uint8_t *>(GlobalLock(result.handle));
    putU32(base, kHeaderBytes);
    putU32(base + 4, uint32_t(width));
    putU32(base + 8, uint32_t(height));
    // Byte 12 is the plane count, which is always 1.
    base[12] = 1;
    base[14] = uint8_t(bits);
    putU32(base + 32, uint32_t(tableColours));
    putU32(base + 36, uint32_t(tableColours));  // every colour important, as the readers make them
    uint8_t *table = base + kHeaderBytes;
    // With no palette there are two cases: 24 bits (no table) or grey (a 256-entry ramp). A
    // caller's palette is stored as blue-green-red quads.
    if (tableColours && !palette) {
        for (size_t i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = uint8_t(i);
    } else if (palette) {
        auto u = palette->unchecked<uint8_t, 2>();
        for (size_t i = 0; i < colours; ++i) {
            table[4 * i] = u(i, 2);
            table[4 * i + 1] = u(i, 1);
            table[4 * i + 2] = u(i, 0);
        }
    }
    const auto *data = static_cast<const uint8_t *>(pixels.data());
    const py::ssize_t sy = pixels.strides(0), sx = pixels.strides(1), sc = pixels.ndim() == 3 ? pixels.strides(2) : 0;
    bool outOfPalette = false;
    {
        // The array's buffer stays alive without the interpreter lock because the caller holds the
        // array for the length of the call.
        py::gil_scoped_release unlocked;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t *src = data + sy * y;
            // Source row y goes to row height-1-y because the new bitmap is bottom-up (its height
            // was stored as positive).
            uint8_t *dst = base + offset + size_t(height - 1 - y) * rowBytes;
            if (bits == 24) {
                // The fast path is a plain C-ordered RGB row; any other strides take the general
                // loop.
                if (sx == 3 && sc == 1) {
                    for (int32_t x = 0; x < width; ++x) {
                        dst[3 * x] = src[3 * x + 2];
                        dst[3 * x + 1] = src[3 * x + 1];
                        dst[3 * x + 2] = src[3 * x];
                    }
                } else {
                    for (int32_t x = 0; x < width; ++x) {
                        const uint8_t *p = src + sx * x;
                        dst[3 * x] = p[2 * sc];
                        dst[3 * x + 1] = p[sc];
                        dst[3 * x + 2] = p[0];
                    }
                }
            } else if (bits == 8) {
                if (sx == 1) {
                    std::memcpy(dst, src, size_t(width));
                } else {
                    for (int32_t x = 0; x < width; ++x) dst[x] = src[sx * x];
                }
                if (palette) {
                    // Out-of-range indexes are copied anyway and reported only after the lock is
                    // taken back, because Python exceptions cannot be raised while it is released.
                    for (int32_t x = 0; x < width; ++x) outOfPalette |= dst[x] >= colours;
                }
            } else {
                const int per = 8 / bits;
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t v = src[sx * x];
                    outOfPalette |= v >= colours;
                    // The value is masked before shifting so that a stray high bit cannot spill
                    // into the neighbouring sample. That index is still reported through
                    // outOfPalette.
                    dst[x / per] |= uint8_t((v & ((1 << bits) - 1)) << (8 - bits * (1 + x % per)));
                }
            }
        }
    }
    GlobalUnlock(result.handle);
    // On this throw, `result.owned` frees the new block.
    if (outOfPalette)
        throw py::value_error(std::string(what) + ": expected indexes below the palette's " + std::to_string(colours) +
                              " colours");
    return result;
}

// A file name or the bytes of a file.
using Source = std::variant<std::string, py::bytes>;

// `data` points into the caller's bytes object, which stays alive for the call. `path` holds the
// fsdecoded name when the source is a path.
struct SourceView {
    std::string path;
    std::string bytes;  // owns the copy only when a memoryview forced one
    const char *data = nullptr;
    size_t size = 0;
    bool inMemory = false;
};

SourceView sourceOf(const py::object &source) {
    SourceView v;
    if (py::isinstance<py::bytes>(source)) {
        char *d = nullptr;
        py::ssize_t n = 0;
        PYBIND11_BYTES_AS_STRING_AND_SIZE(source.ptr(), &d, &n);
        v.data = d;
        v.size = size_t(n);
        v.inMemory = true;
    } else if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
        v.path = py::str(py::module_::import("os").attr("fsdecode")(source));
    } else {
        throw py::type_error("expected a path (str or os.PathLike) or the bytes of a file, got " +
                             std::string(py::str(py::type::of(source).attr("__name__"))));
    }
    // The library takes the length as int32, so longer buffers are refused here rather than
    // truncated.
    if (v.inMemory && v.size > size_t(std::numeric_limits<int32_t>::max()))
        throw py::value_error("expected at most 2 GiB of bytes");
    return v;
}

// Source is kept alive by the caller for the duration of the call.
int32_t inquireFormat(const SourceView &v, int32_t &status) {
    if (v.inMemory) return CmiInquireAddressSpaceFormat(v.data, int32_t(v.size), nullptr, 0, &status);
    return CmiInquireFileFormat(v.path.c_str(), nullptr, 0, &status);
}

// Supplies the text for the Error's `what` field.
std::string describe(const SourceView &v) { return v.inMemory ? std::string("<bytes>") : v.path; }

py::dict info(const py::object &source) {
    SourceView v = sourceOf(source);
    // `cause` keeps errno from the format inquiry when that inquiry fails, and from the value
    // inquiry otherwise.
    int32_t status = 0, format = 0, pages = 0, cause = 0;
    // kUnset marks an attribute the library did not fill in; opt() turns it into None.
    constexpr int32_t kUnset = std::numeric_limits<int32_t>::min();
    int32_t width = kUnset, height = kUnset, mode = kUnset, compression = kUnset, interlaced = kUnset;
    {
        py::gil_scoped_release unlocked;
        format = inquireFormat(v, status);
        cause = errno;
        if (format != 0) {
            pages = v.inMemory ? CmiInquireImageNumberAddressSpace(v.data, format, int32_t(v.size), nullptr, 0, &status)
                               : CmiInquireImageNumber(v.path.c_str(), format, nullptr, 0, &status);
            // The page count is used only for TIFF and GIF; every other format reports one page.
            // Any status from the page inquiry is then discarded, so only the value inquiry can
            // make info fail.
            if (format != CMI_FORMAT_TIFF && format != CMI_FORMAT_GIF) pages = 1;
            status = 0;
            // The library is given the addresses of the locals as integers, and the values are
            // read back from those locals after the call.
            CmiAttribute values[] = {{"xDimension", reinterpret_cast<intptr_t>(&width)},
                                     {"yDimension", reinterpret_cast<intptr_t>(&height)},
                                     {"colorMode", reinterpret_cast<intptr_t>(&mode)},
                                     {"compression", reinterpret_cast<intptr_t>(&compression)},
                                     {"interlaced", reinterpret_cast<intptr_t>(&interlaced)}};
            // The interlace attribute is requested only for PNG and GIF; for other formats it
            // stays unset and becomes None.
            const int32_t count = format == CMI_FORMAT_PNG || format == CMI_FORMAT_GIF ? 5 : 4;
            if (v.inMemory)
                CmiInquireValuesAddressSpace(v.data, 1, 0, format, int32_t(v.size), values, count, &status);
            else
                CmiInquireValues(v.path.c_str(), 1, 0, format, values, count, &status);
            cause = errno;
        }
    }
    // A zero format with a zero status still raises, with a non-zero status put in so the Error
    // always reports one.
    if (format == 0 || status != 0) raiseStatus(status ? status : 22, cause, describe(v));
    py::dict d;
    auto opt = [&](int32_t x) -> py::object { return x == kUnset ? py::object(py::none()) : py::int_(x); };
    d["format"] = format;
    d["pages"] = pages;
    d["width"] = opt(width);
    d["height"] = opt(height);
    d["color_mode"] = opt(mode);
    d["compression"] = opt(compression);
    d["interlaced"] = opt(interlaced);
    return d;
}

// `scale` is passed unchecked as the scaleDenominator attribute, and `page` is checked only for
// being non-negative.
py::tuple readImage(const py::object &source, int32_t page, int32_t scale) {
    if (page < 0) throw py::value_error("expected a page from 0, got " + std::to_string(page));
    SourceView v = sourceOf(source);
    int32_t status = 0, cause = 0, stored = 0;
    Block block;
    {
        py::gil_scoped_release unlocked;
        int32_t format = inquireFormat(v, status);
        if (format != 0) {
            const CmiAttribute attrs[] = {{"scaleDenominator", scale}};
            status = 0;
            stored = v.inMemory ? CmiImportAndParse(v.data, &block.handle, 1, format, page, int32_t(v.size), attrs, 1,
                                                    &status)
                                : CmiReadAndParse(v.path.c_str(), &block.handle, 1, format, page, attrs, 1, &status);
        } else if (status == 0) {
            status = 22;
        }
        // errno is read only on failure and before anything else runs, so it belongs to the
        // failing call.
        cause = status ? errno : 0;
    }
    // A call that reports success but stores no picture still raises, with a fixed non-zero status
    // put in.
    if (status != 0 || stored != 1 || !block.handle) raiseStatus(status ? status : 8, cause, describe(v));
    return toArray(block);
}

// Reserving the full size first means push_back never reallocates `names`. A reallocation would
// move the strings and leave the c_str pointers already in `attrs` dangling. Both vectors must
// outlive the library call that reads `attrs`.
std::vector<CmiAttribute> attributes(const std::vector<std::pair<std::string, int64_t>> &options,
                                     std::vector<std::string> &names) {
    names.reserve(options.size());
    std::vector<CmiAttribute> attrs;
    for (const auto &[name, value] : options) {
        names.push_back(name);
        attrs.push_back({names.back().c_str(), intptr_t(value)});
    }
    return attrs;
}

void writeFile(const std::string &path, const py::handle &pixels, const py::object &palette, int32_t format,
           const std::vector<std::pair<std::string, int64_t>> &options) {
    // The Bitmap is kept until the function returns, so any block it owns outlives the library
    // call.
    Bitmap bitmap = toBitmap(pixels, palette, "write");
    std::vector<std::string> names;
    std::vector<CmiAttribute> attrs = attributes(options, names);
    int32_t status = 0, cause = 0;
    {
        py::gil_scoped_release unlocked;
        CmiGenerateAndWrite(&bitmap.handle, 1, path.c_str(), format, attrs.data(), int32_t(attrs.size()), &status);
        cause = status ? errno : 0;
    }
    if (status != 0) raiseStatus(status, cause, path);
}

py::bytes encode(const py::handle &pixels, const py::object &palette, int32_t format,
                 const std::vector<std::pair<std::string, int64_t>> &options) {
    Bitmap bitmap = toBitmap(pixels, palette, "write");
    std::vector<std::string> names;
    std::vector<CmiAttribute> attrs = attributes(options, names);
    int32_t status = 0, cause = 0, size = 0;
    void *buffer = nullptr;
    {
        py::gil_scoped_release unlocked;
        buffer = CmiGenerateAndExport(&bitmap.handle, 1, format, &size, attrs.data(), int32_t(attrs.size()), &status);
        cause = status ? errno : 0;
    }
    // The buffer is handed back even on failure, because a non-null buffer can arrive together
    // with a non-zero status.
    if (!buffer || status != 0) {
        CmiReleaseBuffer(buffer);
        raiseStatus(status ? status : CMI_STATUS_SYSTEM_ERROR, cause, "<bytes>");
    }
    // The exported bytes are copied into a Python bytes object before the buffer goes back to the
    // library.
    py::bytes result(static_cast<const char *>(buffer), size_t(size));
    CmiReleaseBuffer(buffer);
    return result;
}

// Paths only: the source's format is found first, and a failed inquiry with no status is given a
// non-zero one, as in readImage.
void convertFile(const std::string &source, const std::string &target, int32_t targetFormat,
                 const std::vector<std::pair<std::string, int64_t>> &options) {
    std::vector<std::string> names;
    std::vector<CmiAttribute> attrs = attributes(options, names);
    int32_t status = 0, cause = 0;
    {
        py::gil_scoped_release unlocked;
        const int32_t sourceFormat = CmiInquireFileFormat(source.c_str(), nullptr, 0, &status);
        if (sourceFormat != 0) {
            CmiFileFormatConvert(source.c_str(), target.c_str(), sourceFormat, targetFormat, attrs.data(),
                                 int32_t(attrs.size()), &status);
        } else if (status == 0) {
            status = 22;
        }
        cause = status ? errno : 0;
    }
    if (status != 0) raiseStatus(status, cause, source);
}

// Calls the export of `ordinal` with the parameter values in the order of
// the operation table (integers are passed as such, reals as doubles).
HGLOBAL callOperation(int32_t ordinal, HGLOBAL a, HGLOBAL b, int32_t mode, const std::vector<double> &v,
                      const CmiAttribute *at, int32_t n, int32_t *s) {
    // Parameter values arrive as doubles and are truncated to int32 here; only the real-valued
    // slots read v[k] directly.
    auto i = [&](size_t k) { return int32_t(v[k]); };
    switch (ordinal) {
    case 8: return CmiResize(a, i(0), i(1), i(2), i(3), at, n, s);
    case 9: return CmiRotate(a, i(0), i(1), i(2), at, n, s);
    case 10: return CmiRotateArbitrary(a, i(0), i(1), v[2], at, n, s);
    case 11: return CmiFlip(a, i(0), at, n, s);
    case 12: return CmiSkew(a, i(0), i(1), i(2), v[3], at, n, s);
    case 13:
        return CmiSubsample(a, i(0), i(1), i(2), i(3), i(4), i(5), i(6), i(7), i(8), i(9), i(10), i(11), at, n, s);
    case 14: return CmiConstant(a, i(0), i(1), i(2), i(3), i(4), i(5), i(6), at, n, s);
    case 15: return CmiModeRGBColor(a, mode, at, n, s);
    case 16: return CmiModeGrayscale(a, mode, at, n, s);
    case 17: return CmiModeBitmap(a, mode, i(0), i(1), at, n, s);
    case 18: return CmiModeIndexedColor256(a, mode, i(0), i(1), i(2), i(3), i(4), at, n, s);
    case 19: return CmiModeIndexedColor16(a, mode, i(0), i(1), i(2), i(3), i(4), at, n, s);
    case 20: return CmiInvert(a, mode, at, n, s);
    case 21: return CmiBrightnessAndContrast(a, mode, i(0), i(1), at, n, s);
    case 22: return CmiColourBalance(a, mode, i(0), i(1), i(2), at, n, s);
    case 23: return CmiHueSaturation(a, mode, i(0), i(1), i(2), at, n, s);
    case 24: return CmiGammaCorrection(a, mode, v[0], at, n, s);
    case 25: return CmiSolarize(a, mode, at, n, s);
    case 26: return CmiEqualize(a, mode, at, n, s);
    // This call takes no mode and no attributes; mode, `at` and `n` are ignored for it.
    case 27: return CmiConvert(a, 0, 0, s);
    case 28: return CmiBlend(a, b, mode, i(0), v[1], at, n, s);
    case 29: return CmiCalculate(a, b, mode, i(0), i(1), at, n, s);
    case 30: return CmiBlur(a, mode, at, n, s);
    case 31: return CmiSharpen(a, mode, at, n, s);
    case 32: return CmiMedian(a, mode, i(0), at, n, s);
    case 33: return CmiFindEdges(a, mode, at, n, s);
    case 34: return CmiEdgeEnhance(a, mode, at, n, s);
    case 35: return CmiEdgeDetection(a, mode, i(0), at, n, s);
    case 36: return CmiPinch(a, i(0), at, n, s);
    case 37: return CmiSpherize(a, i(0), i(1), at, n, s);
    case 38: return CmiRankOrder(a, mode, i(0), i(1), at, n, s);
    case 39: return CmiEmboss(a, mode, at, n, s);
    // Unknown ordinals set a refusal status instead of returning silently, so process raises.
    default: *s = CMI_STATUS_REFUSED_ARGUMENT; return nullptr;
    }
}

// Linear search of the table; returns null when no row has the ordinal.
const orvo::OperationDescriptor *descriptorOf(int32_t ordinal) {
    for (const auto &d : orvo::kOperations)
        if (d.ordinal == ordinal) return &d;
    return nullptr;
}

py::tuple process(int32_t ordinal, const py::handle &pixels, const py::object &palette, std::optional<int32_t> mode,
                  const std::vector<double> &values, const py::object &second, const py::object &secondPalette,
                  const std::vector<std::pair<std::string, int64_t>> &options) {
    const orvo::OperationDescriptor *d = descriptorOf(ordinal);
    if (!d) throw py::value_error("no operation of ordinal " + std::to_string(ordinal));
    // The count is checked before any pixels are copied, so callOperation's unchecked v[k] reads
    // stay inside `values`.
    if (values.size() != d->parameters.size())
        throw py::value_error(std::string(d->name) + ": expected " + std::to_string(d->parameters.size()) +
                              " parameter values, got " + std::to_string(values.size()));
    Bitmap first = toBitmap(pixels, palette, d->name);
    // For operations outside the pair family, `other` stays empty and callOperation receives a
    // null second handle.
    Bitmap other;
    if (d->family == orvo::OperationFamily::pair) {
        if (second.is_none()) throw py::type_error(std::string(d->name) + ": expected a second picture");
        other = toBitmap(second, secondPalette, d->name);
    }
    std::vector<std::string> names;
    std::vector<CmiAttribute> attrs = attributes(options, names);
    int32_t status = 0, cause = 0;
    Block result;
    {
        py::gil_scoped_release unlocked;
        // The mode defaults to the first picture's own mode, as worked out by toBitmap or
        // viewedBlock.
        result.handle = callOperation(ordinal, first.handle, other.handle, mode.value_or(first.mode), values,
                                      attrs.data(), int32_t(attrs.size()), &status);
        cause = status ? errno : 0;
    }
    // The result block is freed by `result` on failure; on success toArray takes it over.
    if (status != 0 || !result.handle) raiseStatus(status ? status : CMI_STATUS_SYSTEM_ERROR, cause, d->name);
    return toArray(result);
}

// The empty string covers any value outside the listed cases.
const char *familyName(orvo::OperationFamily f) {
    using F = orvo::OperationFamily;
    switch (f) {
    case F::point: return "point";
    case F::colour: return "colour";
    case F::neighbourhood: return "neighbourhood";
    case F::pair: return "pair";
    case F::distortion: return "distortion";
    case F::geometry: return "geometry";
    case F::mode: return "mode";
    case F::copy: return "copy";
    }
    return "";
}

// The operation table as Python data: one dict per row.
py::list operations() {
    py::list rows;
    for (const auto &d : orvo::kOperations) {
        py::dict row;
        row["name"] = d.name;
        row["ordinal"] = d.ordinal;
        row["family"] = familyName(d.family);
        py::list modes;
        // Modes are sampled over 0 to 63 through takesMode, so only modes in that range are
        // listed.
        for (int32_t m = 0; m < 64; ++m)
            if (d.takesMode(m)) modes.append(m);
        row["modes"] = modes;
        py::list parameters;
        for (const auto &p : d.parameters) {
            py::dict q;
            q["name"] = p.name;
            using K = orvo::ParameterKind;
            q["kind"] = p.kind == K::range ? "range" : p.kind == K::named ? "named" : p.kind == K::extent ? "extent" : "real";
            q["low"] = p.low;
            q["high"] = p.high;
            py::list values;
            for (const auto &nv : p.values) values.append(py::make_tuple(nv.name, nv.value));
            q["values"] = values;
            // True when the parameter's checkedIn is set; no further detail about it is exported.
            q["conditional"] = p.checkedIn != nullptr;
            parameters.append(q);
        }
        row["parameters"] = parameters;
        py::list commands;
        for (const auto &c : d.commands) {
            py::dict q;
            q["name"] = c.name;
            q["alias"] = c.alias ? py::object(py::str(c.alias)) : py::object(py::none());
            q["summary"] = c.summary;
            q["help"] = c.help;
            commands.append(q);
        }
        row["commands"] = commands;
        // True only when the row's sampling is WarpSampling::option.
        row["warp"] = d.sampling == orvo::WarpSampling::option;
        rows.append(row);
    }
    return rows;
}

}  // namespace

PYBIND11_MODULE(_orvo, m) {
    m.doc() = "The Orvo imaging library's C interface over NumPy arrays (use the `orvo` package).";
    // The class is defined in Python within its own scope; that scope needs __builtins__ to find
    // Exception, super and the import statement.
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    py::exec(R"py(
class Error(Exception):
    """A call of the Orvo library failed.

    status: the library's status code (orvostatus.h); text: its fixed text;
    cause: errno of the system call that failed, 0 when none did; what: the
    file or the call concerned."""

    def __init__(self, status, text, cause=0, what=""):
        import os
        message = f"{what}: {text} (status {status})" if what else f"{text} (status {status})"
        if cause:
            message += f": {os.strerror(cause)}"
        super().__init__(message)
        self.status = status
        self.text = text
        self.cause = cause
        self.what = what

    def __reduce__(self):
        return (type(self), (self.status, self.text, self.cause, self.what))
)py",
             scope);
    py::object error = scope["Error"];
    // Setting __module__ makes tracebacks and pickling name it orvo.Error. __reduce__ rebuilds it
    // from the four fields, because the default would pass only the formatted message.
    error.attr("__module__") = "orvo";
    // This must come before any function can fail, because raiseStatus calls whatever errorClass
    // holds.
    errorClass() = error;
    m.attr("Error") = error;

    m.def("status_text", [](int32_t status) { return std::string(OrvoStatusText(status)); });
    m.def("info", &info, py::arg("source"));
    m.def("read", &readImage, py::arg("source"), py::arg("page") = 0, py::arg("scale") = 1);
    m.def("write", &writeFile, py::arg("path"), py::arg("pixels"), py::arg("palette"), py::arg("format"),
          py::arg("options"));
    m.def("encode", &encode, py::arg("pixels"), py::arg("palette"), py::arg("format"), py::arg("options"));
    m.def("convert_file", &convertFile, py::arg("source"), py::arg("target"), py::arg("format"),
          py::arg("options"));
    m.def("process", &process, py::arg("ordinal"), py::arg("pixels"), py::arg("palette"), py::arg("mode"),
          py::arg("values"), py::arg("second"), py::arg("second_palette"), py::arg("options"));
    m.def("operations", &operations);
    // The library's read alone, the block freed at once: what `read` costs
    // without handing the picture to Python (for measuring that hand-over).
    m.def("read_and_free", [](const py::object &source, int32_t page) {
        // The source is resolved while the interpreter lock is still held, because sourceOf
        // touches Python objects. The lock is released only for the rest of the body.
        SourceView v = sourceOf(source);
        int32_t status = 0;
        py::gil_scoped_release unlocked;
        const int32_t format = inquireFormat(v, status);
        HGLOBAL handle = nullptr;
        if (format != 0) {
            if (v.inMemory)
                CmiImportAndParse(v.data, &handle, 1, format, page, int32_t(v.size), nullptr, 0, &status);
            else
                CmiReadAndParse(v.path.c_str(), &handle, 1, format, page, nullptr, 0, &status);
        }
        if (handle) GlobalFree(handle);
        // The status is returned rather than raised, and a zero format with a zero status returns
        // 0.
        return status;
    }, py::arg("source"), py::arg("page") = 0);
    // Whether a colour or grey array is a whole view of a library bitmap
    // (and so goes to the library without a copy).
    m.def("shares_bitmap", [](const py::array &a) {
        int32_t mode = 0;
        // With no palette, only 24-bit views and grey-ramp 8-bit views can match. The dimension
        // test comes first because viewedBlock reads shape(1).
        return (a.ndim() == 2 || a.ndim() == 3) && viewedBlock(a, std::nullopt, mode) != nullptr;
    });
    m.attr("FORMATS") = py::dict(py::arg("tiff") = CMI_FORMAT_TIFF, py::arg("jpeg") = CMI_FORMAT_JPEG,
                                 py::arg("gif") = CMI_FORMAT_GIF, py::arg("bmp") = CMI_FORMAT_BMP,
                                 py::arg("pcx") = CMI_FORMAT_PCX, py::arg("png") = CMI_FORMAT_PNG,
                                 py::arg("sia") = CMI_FORMAT_SIA, py::arg("pbm") = CMI_FORMAT_PBM,
                                 py::arg("pgm") = CMI_FORMAT_PGM, py::arg("ppm") = CMI_FORMAT_PPM);
}
