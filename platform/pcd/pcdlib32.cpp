// The Photo CD access library ("PCDLIB32.DLL" to its callers): the C
// functions of pcdlib.h over the reader of pcd_file.h.
//
// An image handle maps its pack's file and keeps the chosen level, format,
// palette and transform; decoding happens in PCDloadImage.  An overview
// handle maps the overview file likewise.  Handles are heap objects owned
// by their caller between open and close; palettes between create and
// free.  No exception leaves an exported function.
//
// For tests the module keeps, when asked (orvoPcdTraceBegin), a trace of
// the exported calls it receives, one line each.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <string>

#include "platform/file.h"
#include "platform/pcd/native_path.h"
#include "platform/pcd/pcd_deep.h"
#include "platform/pcd/pcd_dib.h"
#include "platform/pcd/pcd_file.h"
#include "platform/pcd/pcd_format.h"
#include "platform/pcd/pcdlib.h"

// Gives C linkage and default visibility, so the functions are exported by these names even when
// the module hides other symbols.
#define PCD_EXPORT extern "C" __attribute__((visibility("default")))

// The object behind a PCDpaletteHdl. Images and overviews only point at it; it is freed solely by
// PCDfreePalette.
struct PcdPalette {
    orvo::pcd::Palette palette;
};

// The defaults, RGB at level 3 (Base) and turned upright, are what PCDloadImage uses until the
// setters change them. `palette` is borrowed and must outlive any load that uses it.
struct PcdImage {
    orvo::platform::MappedFile file;
    orvo::pcd::ImagePack pack;
    int format = PCD_FORMAT_RGB;
    int level = orvo::pcd::kBase;
    const PcdPalette *palette = nullptr;
    bool upright = true;
    PCDprogressProc progress = nullptr;
    void *progressData = nullptr;
};

// `selected` is 1-based and starts at the first image. `level` is only ever 0 or 1 (kBase16), as
// PCDOsetResolution enforces.
struct PcdOverview {
    orvo::platform::MappedFile file;
    orvo::pcd::Overview overview;
    int format = PCD_FORMAT_RGB;
    int level = 0;
    const PcdPalette *palette = nullptr;
    int selected = 1;
};

namespace {

using namespace orvo::pcd;

std::mutex traceLock;
// `tracing` is read without the lock on every call, so untraced calls skip the lock and the string
// building. `trace` itself is only touched under `traceLock`.
std::atomic<bool> tracing{false};
std::string trace;  // under traceLock

// Whether calls are traced: lines with arguments are built only then.
bool traced() { return tracing.load(std::memory_order_relaxed); }

void record(const std::string &line) {
    if (!traced()) return;
    std::lock_guard<std::mutex> guard(traceLock);
    // Checked again under the lock, so a line that races with orvoPcdTraceEnd is dropped rather
    // than appended to a finished trace.
    if (tracing) trace += line + "\n";
}

// "name(path)", a null path written empty.
std::string withPath(const char *name, const char *path) {
    return std::string(name) + "(" + (path != nullptr ? path : "") + ")";
}

// Joins the values with commas in parentheses: {3, 0} gives "(3,0)" and an empty list "()".
std::string arguments(std::initializer_list<long long> values) {
    std::string text = "(";
    for (long long value : values) {
        if (text.size() > 1) text += ',';
        text += std::to_string(value);
    }
    text += ')';
    return text;
}

// Opens and maps `path` (a path as the caller writes it).
int mapFile(const char *path, orvo::platform::MappedFile *file) {
    // A null or empty path fails with PCD_ERR_OPEN before any file access. Other paths go through
    // nativePath first.
    if (path == nullptr || *path == '\0') return PCD_ERR_OPEN;
    const std::string native = nativePath(path);
    return file->open(native.c_str()) ? PCD_OK : PCD_ERR_OPEN;
}

// The barrier that keeps exceptions out of the exported functions: allocation failure becomes
// PCD_ERR_MEMORY and any other exception PCD_ERR_DAMAGED, so a decoder that throws on bad data
// reports damage.
template <class Body>
int guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return PCD_ERR_MEMORY;
    } catch (...) {
        return PCD_ERR_DAMAGED;
    }
}

// Opens a handle of type Handle over the mapped file at `path`:
// `openContents(handle, bytes)` reads the mapped bytes.  On failure the
// handle is freed and `*out` stays null.
template <class Handle, class OpenContents>
int openMapped(const char *path, Handle **out, OpenContents openContents) {
    return guarded([&] {
        // A null out-pointer counts as a bad argument (PCD_ERR_RESOLUTION), and `*out` is cleared
        // before any work so failures leave it null.
        if (out == nullptr) return PCD_ERR_RESOLUTION;
        *out = nullptr;
        auto *opened = new Handle;
        int status = mapFile(path, &opened->file);
        if (status == PCD_OK)
            status = openContents(opened, std::span<const uint8_t>(opened->file.data(), opened->file.size()));
        if (status != PCD_OK) {
            delete opened;
            return status;
        }
        *out = opened;
        return PCD_OK;
    });
}

bool validFormat(int format) {
    return format == PCD_FORMAT_GREY || format == PCD_FORMAT_RGB || format == PCD_FORMAT_PALETTE;
}

}  // namespace

// The trace line is built only while tracing is on; every other call skips the string work.
PCD_EXPORT int PCDopen(const char *path, PCDphotoHdl *image) {
    if (traced()) record(withPath("PCDopen", path));
    return openMapped(path, image, [](PcdImage *opened, std::span<const uint8_t> bytes) {
        return opened->pack.open(bytes);
    });
}

PCD_EXPORT int PCDclose(PCDphotoHdl image) {
    record("PCDclose");
    // Only null is refused; any other pointer is taken to be a live handle and deleted.
    if (image == nullptr) return PCD_ERR_HANDLE;
    delete image;
    return PCD_OK;
}

// The parameter is named `record_` because `record` is the trace function used just above.
PCD_EXPORT int PCDreadInfoFile(const char *path, void *record_) {
    if (traced()) record(withPath("PCDreadInfoFile", path));
    return guarded([&] {
        if (record_ == nullptr) return PCD_ERR_RESOLUTION;
        orvo::platform::MappedFile file;
        if (mapFile(path, &file) != PCD_OK) return PCD_ERR_OPEN;
        DiscInformation information;
        if (int status = readInformation({file.data(), file.size()}, &information); status != PCD_OK) return status;
        auto *out = static_cast<uint8_t *>(record_);
        // Zeroing the record first leaves NUL bytes after the serial text and zeros in every
        // unwritten byte. The count is copied in host byte order, as pcdlib.h documents.
        std::memset(out, 0, PCD_INFO_RECORD_BYTES);
        std::memcpy(out, file.data(), PCD_INFO_SERIAL_OFFSET);  // signature and version
        std::memcpy(out + PCD_INFO_SERIAL_OFFSET, information.serial.data(), information.serial.size());
        std::memcpy(out + PCD_INFO_COUNT_OFFSET, &information.imageCount, sizeof(uint32_t));
        return PCD_OK;
    });
}

PCD_EXPORT int PCDgetCount(PCDphotoHdl image, uint32_t *levels, uint32_t *orientation) {
    record("PCDgetCount");
    if (image == nullptr) return PCD_ERR_HANDLE;
    // Each output is optional; a null pointer is simply skipped.
    if (levels != nullptr) *levels = image->pack.levels();
    if (orientation != nullptr) *orientation = static_cast<uint32_t>(image->pack.orientation());
    return PCD_OK;
}

PCD_EXPORT int PCDcreatePalette(const uint8_t *yccTable, int32_t fromTable, int32_t entryBytes, int32_t colours,
                                int32_t firstIndex, int32_t redBits, int32_t greenBits, int32_t blueBits,
                                int32_t option1, int32_t option2, int32_t option3, PCDpaletteHdl *palette) {
    if (traced())
        record("PCDcreatePalette" + arguments({fromTable, entryBytes, colours, firstIndex, redBits, greenBits,
                                               blueBits, option1, option2, option3}));
    return guarded([&] {
        // A null out-pointer gives PCD_ERR_FORMAT here, unlike the open functions, which report
        // PCD_ERR_RESOLUTION.
        if (palette == nullptr) return PCD_ERR_FORMAT;
        *palette = nullptr;
        const auto flag = [](int32_t value) { return value == 0 || value == 1; };
        if (firstIndex != 0 || !flag(option1) || !flag(option2) || !flag(option3)) return PCD_ERR_FORMAT;
        auto *made = new PcdPalette;
        // Exactly two shapes are accepted: the fixed 3-3-2 palette, with no table and 256 colours,
        // or a YCC table of 2 to 256 three-byte entries. Every other combination is freed and
        // refused.
        if (fromTable == 0 && yccTable == nullptr && colours == 256 && redBits == 3 && greenBits == 3 &&
            blueBits == 2) {
            made->palette = makeThreeThreeTwoPalette();
        } else if (fromTable == 1 && yccTable != nullptr && entryBytes == 3 && colours >= 2 && colours <= 256) {
            made->palette = makeYccPalette(yccTable, colours);
        } else {
            delete made;
            return PCD_ERR_FORMAT;
        }
        *palette = made;
        return PCD_OK;
    });
}

PCD_EXPORT int PCDfreePalette(PCDpaletteHdl palette) {
    record("PCDfreePalette");
    if (palette == nullptr) return PCD_ERR_HANDLE;
    // Images and overviews still pointing at this palette must not load again until they are given
    // another one.
    delete palette;
    return PCD_OK;
}

PCD_EXPORT int PCDsetPalette(PCDphotoHdl image, PCDpaletteHdl palette) {
    record("PCDsetPalette");
    if (image == nullptr) return PCD_ERR_HANDLE;
    // A null palette clears the setting; nothing else is checked.
    image->palette = palette;
    return PCD_OK;
}

PCD_EXPORT int PCDsetFormat(PCDphotoHdl image, int32_t format) {
    if (traced()) record("PCDsetFormat" + arguments({format}));
    if (image == nullptr) return PCD_ERR_HANDLE;
    if (!validFormat(format)) return PCD_ERR_FORMAT;
    image->format = format;
    return PCD_OK;
}

PCD_EXPORT int PCDsetResolution(PCDphotoHdl image, int32_t level) {
    if (traced()) record("PCDsetResolution" + arguments({level}));
    if (image == nullptr) return PCD_ERR_HANDLE;
    // Only levels the pack reports as decodable are accepted, so PCDloadImage can assume `level`
    // is present.
    if (!image->pack.has(level)) return PCD_ERR_RESOLUTION;
    image->level = level;
    return PCD_OK;
}

PCD_EXPORT int PCDloadImage(PCDphotoHdl image, const PCDrect *rect, HGLOBAL *dib) {
    if (traced())
        record(rect != nullptr ? "PCDloadImage" + arguments({rect->top, rect->left, rect->bottom, rect->right})
                               : std::string("PCDloadImage(null)"));
    return guarded([&] {
        if (image == nullptr) return PCD_ERR_HANDLE;
        if (dib == nullptr) return PCD_ERR_RESOLUTION;
        *dib = nullptr;
        PCDrect area;
        // The rectangle is checked against the current level before any decoding, so a bad
        // rectangle costs nothing.
        if (int status = cutRectangle(image->level, rect, &area); status != PCD_OK) return status;
        const int rows = levelHeight(image->level);
        // Progress is reported only twice, (0, rows) before decoding and (rows, rows) after. A
        // non-zero answer on the second call still discards the decoded planes.
        if (image->progress != nullptr && image->progress(0, rows, image->progressData) != 0)
            return PCD_ERR_CANCELLED;
        YccPlanes planes;
        if (int status = image->pack.decode(image->level, &planes); status != PCD_OK) return status;
        if (image->progress != nullptr && image->progress(rows, rows, image->progressData) != 0)
            return PCD_ERR_CANCELLED;
        const Palette *palette = image->palette != nullptr ? &image->palette->palette : nullptr;
        // Orientation k: stored turned k quarters clockwise, so shown
        // after the remaining turns.
        const int turns = image->upright ? (4 - image->pack.orientation()) & 3 : 0;
        return makeDib(planes, area, image->format, palette, turns, dib);
    });
}

PCD_EXPORT int PCDgetRotation(PCDphotoHdl image, int32_t *quarterTurns) {
    record("PCDgetRotation");
    if (image == nullptr) return PCD_ERR_HANDLE;
    // Reports the stored orientation, not the number of turns PCDloadImage applies.
    if (quarterTurns != nullptr) *quarterTurns = image->pack.orientation();
    return PCD_OK;
}

PCD_EXPORT int PCDsetTransform(PCDphotoHdl image, int32_t upright) {
    if (traced()) record("PCDsetTransform" + arguments({upright}));
    if (image == nullptr) return PCD_ERR_HANDLE;
    // Any non-zero value means upright.
    image->upright = upright != 0;
    return PCD_OK;
}

PCD_EXPORT int PCDsetProgress(PCDphotoHdl image, PCDprogressProc progress, void *userData) {
    record("PCDsetProgress");
    if (image == nullptr) return PCD_ERR_HANDLE;
    // A null function turns progress reporting off; `userData` is passed back unchanged.
    image->progress = progress;
    image->progressData = userData;
    return PCD_OK;
}

PCD_EXPORT int PCDOopen(const char *path, PCDoviewHdl *overview) {
    if (traced()) record(withPath("PCDOopen", path));
    return openMapped(path, overview, [](PcdOverview *opened, std::span<const uint8_t> bytes) {
        return opened->overview.open(bytes);
    });
}

PCD_EXPORT int PCDOclose(PCDoviewHdl overview) {
    record("PCDOclose");
    if (overview == nullptr) return PCD_ERR_HANDLE;
    delete overview;
    return PCD_OK;
}

PCD_EXPORT int PCDOsetResolution(PCDoviewHdl overview, int32_t level) {
    if (traced()) record("PCDOsetResolution" + arguments({level}));
    if (overview == nullptr) return PCD_ERR_HANDLE;
    // Only Base/64 (0) and Base/16 (1) are accepted, the two sizes an overview can give.
    if (level != 0 && level != kBase16) return PCD_ERR_RESOLUTION;
    overview->level = level;
    return PCD_OK;
}

PCD_EXPORT int PCDOsetFormat(PCDoviewHdl overview, int32_t format) {
    if (traced()) record("PCDOsetFormat" + arguments({format}));
    if (overview == nullptr) return PCD_ERR_HANDLE;
    if (!validFormat(format)) return PCD_ERR_FORMAT;
    overview->format = format;
    return PCD_OK;
}

PCD_EXPORT int PCDOsetPalette(PCDoviewHdl overview, PCDpaletteHdl palette) {
    record("PCDOsetPalette");
    if (overview == nullptr) return PCD_ERR_HANDLE;
    overview->palette = palette;
    return PCD_OK;
}

PCD_EXPORT int PCDOsetSelect(PCDoviewHdl overview, int32_t image) {
    if (traced()) record("PCDOsetSelect" + arguments({image}));
    if (overview == nullptr) return PCD_ERR_HANDLE;
    // The range 1..count is checked here, so the load paths get a valid index.
    if (image < 1 || image > overview->overview.count()) return PCD_ERR_NO_IMAGE;
    overview->selected = image;
    return PCD_OK;
}

PCD_EXPORT int PCDOloadImage(PCDoviewHdl overview, HGLOBAL *dib) {
    record("PCDOloadImage");
    return guarded([&] {
        if (overview == nullptr) return PCD_ERR_HANDLE;
        if (dib == nullptr) return PCD_ERR_RESOLUTION;
        *dib = nullptr;
        const Palette *palette = overview->palette != nullptr ? &overview->palette->palette : nullptr;
        if (overview->level == 0) {  // Base/64: the stored Base/16 halved in one pass
            const uint8_t *stored = nullptr;
            if (int status = overview->overview.storedThumbnail(overview->selected, &stored); status != PCD_OK)
                return status;
            // Takes the stored bytes directly and halves them while building the DIB, without
            // decoding the full planes.
            return makeHalvedDib(stored, kBase16, overview->format, palette, dib);
        }
        YccPlanes planes;
        if (int status = overview->overview.thumbnail(overview->selected, &planes); status != PCD_OK) return status;
        // Base/16 thumbnails are always loaded whole and unturned.
        const PCDrect whole{0, 0, planes.height, planes.width};
        return makeDib(planes, whole, overview->format, palette, 0, dib);
    });
}

PCD_EXPORT int PCDOgetCount(PCDoviewHdl overview, int32_t *images) {
    record("PCDOgetCount");
    if (overview == nullptr) return PCD_ERR_HANDLE;
    if (images != nullptr) *images = overview->overview.count();
    return PCD_OK;
}

PCD_EXPORT int PCDOgetSize(PCDoviewHdl overview, int32_t *width, int32_t *height) {
    record("PCDOgetSize");
    if (overview == nullptr) return PCD_ERR_HANDLE;
    // Depends only on the level: 96 × 64 or 192 × 128, whatever the images are.
    if (width != nullptr) *width = levelWidth(overview->level);
    if (height != nullptr) *height = levelHeight(overview->level);
    return PCD_OK;
}

PCD_EXPORT int PCDOgetFriend(PCDoviewHdl overview, int32_t image, char *name, int32_t size) {
    if (traced()) record("PCDOgetFriend" + arguments({image}));
    if (overview == nullptr) return PCD_ERR_HANDLE;
    // The cap at 9999 keeps "img%04d.pcd" at exactly 11 characters; image 7 gives "img0007.pcd".
    // `size` must therefore be at least 12.
    if (image < 1 || image > overview->overview.count() || image > 9999) return PCD_ERR_NO_IMAGE;
    char text[16];
    std::snprintf(text, sizeof text, "img%04d.pcd", static_cast<int>(image));
    if (name == nullptr || size < static_cast<int32_t>(std::strlen(text)) + 1) return PCD_ERR_RESOLUTION;
    std::memcpy(name, text, std::strlen(text) + 1);
    return PCD_OK;
}

// Starts a fresh trace of the exported calls.
PCD_EXPORT void orvoPcdTraceBegin() {
    // Starting again discards any earlier trace, whether or not it was collected.
    std::lock_guard<std::mutex> guard(traceLock);
    tracing = true;
    trace.clear();
}

// Copies the trace (NUL-terminated, cut to `size`) and stops tracing;
// returns its full length.
PCD_EXPORT size_t orvoPcdTraceEnd(char *out, size_t size) {
    std::lock_guard<std::mutex> guard(traceLock);
    tracing = false;
    if (out != nullptr && size > 0) {
        const size_t copied = std::min(size - 1, trace.size());
        std::memcpy(out, trace.data(), copied);
        out[copied] = '\0';
    }
    return trace.size();
}
