// The image view's display engine (see view_engine.h).
//
// Geometry, in the order a layout runs:
//   S  the source rectangle: SourceLeft/Top and the extents (0 = whole),
//      pulled back inside the picture;
//   A  the client area less the control bar's box (two vertical-bar widths
//      by one horizontal-bar height at the bottom right);
//   D  A less the bars' space (the display size);
//   V  the visible source: D divided by the scale (zoom, and with Stretch
//      the fit of S into A), offset by the scroll positions.
// Painting maps V, clipped to S, onto D; that size is the scaled picture
// the caches hold.  Nearest neighbour from a 24-bit picture needs no cache:
// StretchDIBits draws V at that size straight from the picture, and in the
// control's own window a scroll step by whole display pixels moves the
// frame already there and draws only the strip it uncovers.
#include "controls/view/view_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/common/media_format_detector.h"
#include "orvo/orvocore.h"
#include "orvo/orvocore_ordinals.h"
#include "platform/ctl/ctl.h"
#include "platform/gdi/large_pages.h"
#include "platform/loader.h"
#include "platform/settings.h"

namespace orvo::view {
namespace {

// Each entry of the ORVO_CMI_EXPORTS list becomes an enumerator k<name> equal to its ordinal
// number, so coreApi looks functions up by ordinal under names that match the exports.
enum CoreOrdinal : uint16_t {
#define ORVO_VIEW_ORDINAL(number, name) k##name = number,
    ORVO_CMI_EXPORTS(ORVO_VIEW_ORDINAL)
#undef ORVO_VIEW_ORDINAL
};

// The ORVOCORE functions the engine imports, resolved once per process.
// The module stays open for the life of the process, as an import would,
// and is closed when the process ends (the one CoreApi is a function-local
// static), so that nothing of it is left behind; the functions read as
// missing from then on.
struct CoreApi {
    // The five functions that complete() requires; decode refuses to load anything without them.
    decltype(&CmiInquireImageNumber) inquireImageNumber = nullptr;
    decltype(&CmiInquireImageNumberAddressSpace) inquireImageNumberAddressSpace = nullptr;
    decltype(&CmiReadAndParse) readAndParse = nullptr;
    decltype(&CmiImportAndParse) importAndParse = nullptr;
    decltype(&CmiSubsample) subsample = nullptr;
    // Optional: without them JPEG files are read whole at once.
    decltype(&CmiInquireValues) inquireValues = nullptr;
    // With inquireValues, the optional pair that lets decode read a JPEG's full size before
    // choosing a reduced first read; whichever one matches the source kind (path or block) must be
    // present.
    decltype(&CmiInquireValuesAddressSpace) inquireValuesAddressSpace = nullptr;
    // The handle loadModule returned, or null when the library did not load; in that case every
    // pointer above also stays null.
    platform::Module *module = nullptr;

    CoreApi() = default;
    CoreApi(const CoreApi &) = delete;
    CoreApi &operator=(const CoreApi &) = delete;
    // The pointers are nulled before the module is freed, so none of them points into an unloaded
    // module even briefly.
    ~CoreApi() {
        inquireImageNumber = nullptr;
        inquireImageNumberAddressSpace = nullptr;
        readAndParse = nullptr;
        importAndParse = nullptr;
        subsample = nullptr;
        inquireValues = nullptr;
        inquireValuesAddressSpace = nullptr;
        platform::freeModule(module);
        module = nullptr;
    }
    // Only the required five are checked; code that uses inquireValues or
    // inquireValuesAddressSpace tests those for null itself.
    bool complete() const {
        return inquireImageNumber && inquireImageNumberAddressSpace && readAndParse && importAndParse && subsample;
    }
};

// std::call_once runs the load and all lookups exactly once, even when threads call at the same
// time. A failed load is never retried: complete() stays false for the life of the process and
// every decode fails with zplErrSystemNotFound.
const CoreApi &coreApi() {
    static CoreApi api;
    static std::once_flag once;
    std::call_once(once, [] {
        platform::Module *module = platform::loadModule("Orvocore");
        if (module == nullptr) return;
        api.module = module;
        // Looks each function up by ordinal number rather than by name.
        auto find = [module](uint16_t ordinal) { return platform::findFunction(module, ordinal); };
        api.inquireImageNumber = reinterpret_cast<decltype(api.inquireImageNumber)>(find(kCmiInquireImageNumber));
        api.inquireImageNumberAddressSpace =
            reinterpret_cast<decltype(api.inquireImageNumberAddressSpace)>(find(kCmiInquireImageNumberAddressSpace));
        api.readAndParse = reinterpret_cast<decltype(api.readAndParse)>(find(kCmiReadAndParse));
        api.importAndParse = reinterpret_cast<decltype(api.importAndParse)>(find(kCmiImportAndParse));
        api.subsample = reinterpret_cast<decltype(api.subsample)>(find(kCmiSubsample));
        api.inquireValues = reinterpret_cast<decltype(api.inquireValues)>(find(kCmiInquireValues));
        api.inquireValuesAddressSpace =
            reinterpret_cast<decltype(api.inquireValuesAddressSpace)>(find(kCmiInquireValuesAddressSpace));
    });
    return api;
}

// Rounds to the nearest integer and caps the result at 2^30 so it fits in int32. Zero, negative
// values and NaN all fail the value > 0 test and give 0. For example, 2.5 gives 3 and 1e12 gives
// 1073741824.
int32_t roundToInt(double value) {
    if (!(value > 0)) return 0;
    return static_cast<int32_t>(std::min(std::llround(value), static_cast<long long>(1) << 30));
}

// Pictures of this many bytes of pixels or more are put on large pages.
constexpr int64_t kLargePagesFrom = int64_t{16} << 20;

// Converts an origin and a size into an edge rectangle: rectOf(10, 20, 30, 40) gives {10, 20, 40,
// 60}.
win::RECT rectOf(int32_t x, int32_t y, int32_t w, int32_t h) { return win::RECT{x, y, x + w, y + h}; }

// Compares all four edges field by field.
bool sameRect(const win::RECT &a, const win::RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Skips empty or inverted rectangles, so paint can pass margin strips of zero width or height
// without testing each one.
void fillRect(gdi::HDC dc, const win::RECT &r, gdi::HBRUSH brush) {
    if (r.right > r.left && r.bottom > r.top) gdi::FillRect(dc, &r, brush);
}

}  // namespace

// The whole decode of a picture shown reduced, on a worker thread.  The
// worker owns nothing of the engine: it reads its own copy of the path or
// the file's bytes, and on finishing posts the refinement message (unless
// cancelled) and wakes the loop.  `mutex` guards the fields below it.
struct RefineJob final : win::WaitSource {
    // The worker's own copy of the file path, read only when bytes is empty.
    std::string path;
    std::vector<uint8_t> bytes;  // the file when it came from a block
    // The core's format code from coreFormatOf; run passes it on both the file and the block read.
    int32_t coreFormat = 0;
    // With message and generation below, where run posts its result: generation is compared by
    // applyRefinement so that an outdated job's message is ignored.
    win::HWND window = nullptr;
    win::UINT message = 0;
    win::WPARAM generation = 0;
    // Joined by the destructor, by reapRetired or by applyRefinement and finishRefinement,
    // whichever comes first; joinable() guards each join.
    std::thread thread;

    // Declared mutable so that the const busy() can lock it.
    mutable std::mutex mutex;
    std::condition_variable changed;
    // done is set once by run; cancelled is set by cancel; woken lets wake() end a wait early.
    bool done = false, cancelled = false, woken = false;
    // The decoded block. The job owns it until take() hands it over, and frees it in cancel or in
    // the destructor when nobody took it.
    HGLOBAL result = nullptr;
    // 0 on success; otherwise the core's status, or -1 when the read failed without giving one.
    int32_t status = 0;

    // Joins first, so run can no longer store a result, then frees any result still held.
    ~RefineJob() override {
        if (thread.joinable()) thread.join();
        if (result != nullptr) GlobalFree(result);
    }

    // Decodes the whole picture (page index 0, no scale attribute) from the path or the copied
    // bytes. It runs on the worker thread and touches only the job's own fields.
    void run(const CoreApi &api) {
        int32_t readStatus = 0;
        HGLOBAL handle = nullptr;
        const int32_t read =
            bytes.empty()
                ? api.readAndParse(path.c_str(), &handle, 1, coreFormat, 0, nullptr, 0, &readStatus)
                : api.importAndParse(bytes.data(), &handle, 1, coreFormat, 0, static_cast<int32_t>(bytes.size()),
                                     nullptr, 0, &readStatus);
        // A failed read may still leave a block behind; it is freed so the job never holds the
        // result of a failed read.
        if (read == 0 && handle != nullptr) {
            GlobalFree(handle);
            handle = nullptr;
        }
        bool post = false;
        {
            std::lock_guard lock(mutex);
            done = true;
            // For example, a failed read with readStatus 0 stores -1, so applyRefinement still
            // reports an error rather than treating the read as a success.
            status = read == 0 ? (readStatus != 0 ? readStatus : -1) : 0;
            // cancelled is checked under the same lock that cancel() takes, so the handle is freed
            // exactly once: here when cancel came first, in cancel() when it came later.
            if (cancelled) {
                if (handle != nullptr) GlobalFree(handle);
            } else {
                result = handle;
                post = true;
            }
            changed.notify_all();
        }
        // Outside the lock: posting wakes the loop's sources, this one too.
        if (post) win::PostMessage(window, message, generation, 0);
    }
    // Gives up the result (null when none or failed).
    HGLOBAL take() {
        std::lock_guard lock(mutex);
        HGLOBAL out = result;
        result = nullptr;
        return out;
    }
    // Marks the job cancelled and frees a result that was already delivered but not taken; the
    // thread itself is left running and is joined later from retired_.
    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (result != nullptr) GlobalFree(result);
        result = nullptr;
    }
    // Read under the lock because run sets done from the worker thread; reapRetired uses it to
    // join only threads that have already ended.
    bool finished() {
        std::lock_guard lock(mutex);
        return done;
    }

    // WaitSource: the loop waits on the worker while it decodes.
    void pump() override {}
    // True until run has stored its outcome, so the loop keeps waiting on this source while the
    // decode runs.
    bool busy() const override {
        std::lock_guard lock(mutex);
        return !done;
    }
    // Returns when the decode is done, when wake() was called, or when the timeout ends; a
    // negative timeout is treated as 0. Clearing woken afterwards means the next wait needs a
    // fresh wake.
    void wait(int timeoutMs) override {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [this] { return done || woken; });
        woken = false;
    }
    // Sets woken under the lock before notifying, so a wait that has not yet begun still sees the
    // flag and returns.
    void wake() override {
        std::lock_guard lock(mutex);
        woken = true;
        changed.notify_all();
    }
};

// Maps the detector's media format to the core's code. Any format not listed gives 0, which decode
// reports as zplErrInvalidFileFormat.
int32_t coreFormatOf(int32_t mediaFormat) {
    switch (mediaFormat) {
    case controls::zplFileBMP: return CMI_FORMAT_BMP;
    case controls::zplFileTIFF: return CMI_FORMAT_TIFF;
    case controls::zplFileJPEG: return CMI_FORMAT_JPEG;
    case controls::zplFilePCX: return CMI_FORMAT_PCX;
    case controls::zplFilePNG: return CMI_FORMAT_PNG;
    case controls::zplFileSIA: return CMI_FORMAT_SIA;
    default: return 0;
    }
}

// Status 0 maps to code 0, which recordStatus treats as no error. Statuses 12 and 19 share one
// entry, and every other nonzero status, including the -1 used for a failed read without a status,
// becomes zplErrSystemError.
CoreStatusError mapCoreStatus(int32_t status) {
    switch (status) {
    case 0: return {0, 0, ""};
    case 2: return {controls::zplErrSystemError, controls::kScodeDivisionByZero, "ゼロによる除算を行いました。"};
    case 12:
    case 19: return {controls::zplErrNotSupportFileFormat, controls::kScodeControlDefined, "未サポートのファイル形式です。"};
    case 22: return {controls::zplErrSequenceError, controls::kScodeControlDefined, "データを正常に読むことが出来ません。"};
    default: return {controls::zplErrSystemError, controls::kScodeControlDefined, "システムエラーが発生しました。"};
    }
}

// All members start from their default initialisers; no refinement target, owner or bars exist
// until they are set.
ViewEngine::ViewEngine() = default;

// cancelRefinement moves the live job into retired_, and reapRetired(true) then joins every
// worker, so no decode thread is still running once the engine is gone.
ViewEngine::~ViewEngine() {
    cancelRefinement();
    reapRetired(true);
}

// The owner receives page-change and other messages; the raiser is passed to errors_, which
// reports recorded errors through it.
void ViewEngine::setOwner(ViewEngineOwner *owner, controls::ErrorRaiser *raiser) {
    owner_ = owner;
    errors_.setOwner(raiser);
}

// --- loading -----------------------------------------------------------------------

void ViewEngine::fail(int32_t code) {
    // The error is recorded, pages and format are reset (-1 means no format), and the empty
    // picture goes through makeCurrent, so under DispDelay it is held like any other picture.
    errors_.record(code);
    totalPages_ = 0;
    mediaFormat_ = -1;
    makeCurrent(DibImage());
}

// For example, status 22 maps to zplErrSequenceError: fail records that code and clears the
// picture, then reportRaw passes on the scode and the description. Status 0 changes nothing.
void ViewEngine::recordStatus(int32_t status) {
    const CoreStatusError mapped = mapCoreStatus(status);
    if (mapped.code == 0) return;
    fail(mapped.code);
    errors_.reportRaw(mapped.scode, mapped.description);
}

// Exactly one of the two arguments to decode is non-null; decode's empty checks rely on this.
bool ViewEngine::decodeFile(const std::string &path) { return decode(&path, nullptr); }

bool ViewEngine::decodeBlock(HGLOBAL block) { return decode(nullptr, block); }

// Loads a picture from a path or a memory block: detect the format, count pages (TIFF only), then
// either a reduced JPEG read with a whole decode on a worker, or one whole read. Returns false
// after recording the error through fail or recordStatus.
bool ViewEngine::decode(const std::string *path, HGLOBAL block) {
    // Clears the previous last error code, so GetErrorCode reflects only this load.
    errors_.clearLastErrorCode();
    // The picture on show stays while DispDelay holds the new one: it is
    // finished rather than left reduced.
    if (dispDelay_) finishRefinement();
    else cancelRefinement();
    // An empty path or a null block clears the picture and counts as success: nothing is detected
    // and nothing is reported.
    if ((path != nullptr && path->empty()) || (path == nullptr && block == nullptr)) {
        totalPages_ = 0;
        mediaFormat_ = -1;
        makeCurrent(DibImage());
        return true;
    }
    // The format is judged by the detector, and a failed detection fails with the detector's own
    // error code.
    controls::MediaFormatDetector detector;
    const bool detected = path != nullptr ? detector.DetectFile(path->c_str()) : detector.DetectMemoryHandle(block);
    if (!detected) {
        fail(detector.error());
        return false;
    }
    const int32_t format = detector.format();
    const int32_t coreFormat = coreFormatOf(format);
    if (coreFormat == 0) {
        fail(controls::zplErrInvalidFileFormat);
        return false;
    }
    // Resolved only after detection succeeds, so a file of unknown format fails with the format
    // error even when the library is missing.
    const CoreApi &api = coreApi();
    if (!api.complete()) {
        fail(controls::zplErrSystemNotFound);
        return false;
    }

    // A block is read in place while locked; its size goes to the core as a
    // 32-bit count.
    const void *address = nullptr;
    // Stays 0 for a file path; the address-space functions receive it only for a block.
    int32_t size = 0;
    // Unlocks the block on every return after the lock succeeds, including the early returns from
    // the status checks and the return from the reduced-first path.
    struct Unlock {
        HGLOBAL handle = nullptr;
        ~Unlock() {
            if (handle != nullptr) GlobalUnlock(handle);
        }
    } unlock;
    // A block is read in place through its locked address rather than copied first.
    if (block != nullptr) {
        const SIZE_T blockSize = GlobalSize(block);
        address = GlobalLock(block);
        // A lock failure, or a block larger than INT32_MAX bytes that could not be passed as the
        // core's 32-bit size, fails with zplErrSystemError.
        if (address == nullptr || blockSize > static_cast<SIZE_T>(INT32_MAX)) {
            if (address != nullptr) GlobalUnlock(block);
            fail(controls::zplErrSystemError);
            return false;
        }
        // The guard is armed only after the checks, because the failure branch above unlocks the
        // block itself.
        unlock.handle = block;
        size = static_cast<int32_t>(blockSize);
    }

    // Pages default to 1: only TIFF asks the core for a page count.
    int32_t status = 0;
    int32_t pages = 1;
    // Any nonzero status from the page count stops the load through recordStatus.
    if (format == controls::zplFileTIFF) {
        pages = path != nullptr ? api.inquireImageNumber(path->c_str(), CMI_FORMAT_TIFF, nullptr, 0, &status)
                                : api.inquireImageNumberAddressSpace(address, CMI_FORMAT_TIFF, size, nullptr, 0, &status);
        if (status != 0) {
            recordStatus(status);
            return false;
        }
    }
    // Clamped to the int16 range. A count of 0 skips decoding: an empty picture becomes current
    // with the format still set, and the call returns true.
    totalPages_ = static_cast<int16_t>(std::clamp(pages, 0, 32767));
    DibImage image;
    if (totalPages_ > 0) {
        // The page number survives a new load but is pulled into range: page_ 5 with a new 3-page
        // TIFF gives 3, and page_ 0 gives 1.
        page_ = static_cast<int16_t>(std::clamp<int32_t>(page_ <= 0 ? 1 : page_, 1, totalPages_));
        // Only TIFF selects a page; every other format reads index 0.
        const int32_t index = format == controls::zplFileTIFF ? page_ - 1 : 0;
        // A reduced picture is shown first only for JPEG, only with a refinement target set, only
        // without DispDelay (held pictures are finished at once instead), and only when the
        // size-inquiry function for this source kind exists.
        if (format == controls::zplFileJPEG && refineWindow_ != nullptr && !dispDelay_ &&
            (path != nullptr ? api.inquireValues != nullptr : api.inquireValuesAddressSpace != nullptr)) {
            // The whole size, then the reduction that still covers the view.
            int32_t width = 0, height = 0;
            // Each attribute carries the address of an int32 that the core fills in with the
            // picture's full size.
            CmiAttribute values[] = {{"xDimension", reinterpret_cast<intptr_t>(&width)},
                                     {"yDimension", reinterpret_cast<intptr_t>(&height)}};
            int32_t inquired = 0;
            if (path != nullptr) api.inquireValues(path->c_str(), 1, 0, coreFormat, values, 2, &inquired);
            else api.inquireValuesAddressSpace(address, 1, 0, coreFormat, size, values, 2, &inquired);
            // A reduction is chosen only when inquired comes back 0; any other value gives 1,
            // which sends the load to the whole read below.
            const int32_t reduction = inquired == 0 ? chooseReduction(width, height) : 1;
            HGLOBAL handle = nullptr;
            // The chosen reduction goes to the core as its scaleDenominator attribute.
            const CmiAttribute scale[] = {{"scaleDenominator", reduction}};
            DibImage reduced;
            // A reduction of 1 skips the reduced read, and read 0 then leads to the whole read.
            const int32_t read =
                reduction == 1 ? 0
                : path != nullptr
                    ? api.readAndParse(path->c_str(), &handle, 1, coreFormat, 0, scale, 1, &status)
                    : api.importAndParse(address, &handle, 1, coreFormat, 0, size, scale, 1, &status);
            // A failed reduced read may still leave a block; it is freed before the whole read
            // below.
            if (read == 0 && handle != nullptr) GlobalFree(handle);
            // The reduced picture must be exactly ceil(full size / reduction): with a reduction of
            // 8, a width of 4000 must give 500 and 4001 must give 501. Otherwise the fallback
            // reads the whole picture.
            if (read != 0 && reduced.attach(handle) && reduced.width() == (width + reduction - 1) / reduction &&
                reduced.height() == (height + reduction - 1) / reduction) {
                auto job = std::make_shared<RefineJob>();
                // A block is copied into the job because the Unlock guard unlocks it on return,
                // while the worker reads later on its own thread.
                if (path != nullptr) job->path = *path;
                else job->bytes.assign(static_cast<const uint8_t *>(address),
                                       static_cast<const uint8_t *>(address) + size);
                job->coreFormat = coreFormat;
                job->window = refineWindow_;
                job->message = refineMessage_;
                // Generations start at 1, so a host's kRefinedMessage with wParam 0 never matches
                // a job.
                job->generation = ++refineGeneration_;
                // makeCurrent sets the sizes from the reduced picture, resets reduction_ and
                // cancels any refinement. That is why the full sizes, reduction_ and refinement_
                // are set only after it: in the other order the new job would be cancelled at
                // once.
                mediaFormat_ = format;
                makeCurrent(std::move(reduced));
                imageWidth_ = width;
                imageHeight_ = height;
                reduction_ = reduction;
                refinement_ = job;
                // Registered as a wait source so the message loop can wait on the decode (see
                // RefineJob's wait and wake).
                win::AddWaitSource(job.get());
                // The thread holds its own shared_ptr to the job, so the job outlives cancellation
                // and retirement; api refers to the function-local static and lives for the rest
                // of the process.
                job->thread = std::thread([job, &api] { job->run(api); });
                return true;
            }
            // Anything amiss with the reduction: the whole picture, at once.
            status = 0;
        }
        // The whole read at the selected index; it is also where the reduced-first path falls back
        // to.
        HGLOBAL handle = nullptr;
        const int32_t read =
            path != nullptr
                ? api.readAndParse(path->c_str(), &handle, 1, coreFormat, index, nullptr, 0, &status)
                : api.importAndParse(address, &handle, 1, coreFormat, index, size, nullptr, 0, &status);
        // A failed read without a status is reported as -1, which mapCoreStatus turns into
        // zplErrSystemError.
        if (read == 0) {
            if (handle != nullptr) GlobalFree(handle);
            recordStatus(status != 0 ? status : -1);
            return false;
        }
        if (!image.attach(handle)) {  // frees the block it refuses
            fail(controls::zplErrSystemError);
            return false;
        }
    }
    // The format is recorded only on success; each failure path reset it to -1 through fail.
    mediaFormat_ = format;
    makeCurrent(std::move(image));
    return true;
}

// Makes `image` the picture on show, or holds it while DispDelay is on. Going on show resets the
// caches, cancels refinement, keeps the old scaled frame for a transition and starts the effect.
void ViewEngine::makeCurrent(DibImage image) {
    // A later load under DispDelay replaces any picture already held; only the last one is shown
    // when the delay ends.
    if (dispDelay_) {
        held_ = std::move(image);
        heldPending_ = true;
        return;
    }
    // After a direct paint no scaled picture exists, so the old view is rebuilt here by nearest
    // neighbour from current_ at the last direct size, ready to become previousScaled_ below.
    if (directDraw_.valid && scaled_.empty()) {
        // The old picture as last shown, for a transition's first frame.
        DibImage::Pixels source(current_);
        if (source.ok() && scaled_.create(directDraw_.width, directDraw_.height, 24)) {
            DibImage::Pixels target(scaled_);
            if (!target.ok() || !scaleNearest(source.plane(), directDraw_.rect, target.plane(), kMorphologyNone))
                scaled_.reset();
        }
    }
    // The new pixels make the direct-draw record and the kept window frame useless for scroll
    // moves.
    directDraw_.valid = false;
    keptFrame_.valid = false;
    cancelRefinement();
    // Always 1 here; the reduced-first path in decode sets it again after this call.
    reduction_ = 1;
    current_ = std::move(image);
    imageWidth_ = current_.width();
    imageHeight_ = current_.height();
    // The new picture may be moved onto large pages once, at its second direct paint.
    largePagesAsked_ = false;
    // previousScaled_ becomes the old frame that buildDisplay composes the transition from.
    previousScaled_ = std::move(scaled_);
    scaled_.reset();
    scaledStale_ = false;
    forgetDisplay();
    // Passes backColour_ split into red, green and blue channels, then starts the effect for the
    // new picture.
    effects_.setBackground(controls::Rgb{gdi::GetRValue(backColour_), gdi::GetGValue(backColour_),
                                         gdi::GetBValue(backColour_)});
    effects_.start();
    // Makes the next paint recompute bar visibility, positions and ranges for the new size.
    layoutDirty_ = true;
}

// --- refinement -----------------------------------------------------------------

void ViewEngine::setRefinementTarget(win::HWND window, win::UINT message) {
    // A null window turns off the reduced-first JPEG path in decode.
    refineWindow_ = window;
    refineMessage_ = message;
}

// Picks the largest reduction whose picture still covers the size the whole picture could be shown
// at. A reduction r qualifies when ceil(width / r) is at least the shown width and likewise for
// height: r = 8 with width 4000 gives 500, which covers 480 but not 600. The candidates are tried
// from the smallest picture up.
int32_t ViewEngine::chooseReduction(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || clientWidth_ <= 0 || clientHeight_ <= 0) return 1;
    // The layout of the whole picture with no bars: the largest size it can
    // be displayed at (bars only take room from it).
    const int32_t keptWidth = imageWidth_, keptHeight = imageHeight_;
    // computeGeometry reads the member sizes, so the new picture's sizes are put in for one call
    // and the old ones restored right after.
    imageWidth_ = width;
    imageHeight_ = height;
    // No scroll bars, because bars only take room away; the control bar counts as it would with
    // this page count.
    const Geometry g = computeGeometry(false, false, controlBar_ && totalPages_ > 1);
    imageWidth_ = keptWidth;
    imageHeight_ = keptHeight;
    if (g.visibleWidth <= 0 || g.visibleHeight <= 0 || g.displayWidth <= 0 || g.displayHeight <= 0) return 1;
    // The shown size is full size × display / visible, rounded up: width 4000 fitted into 800
    // display pixels with 4000 visible gives 800.
    const double shownWidth = std::ceil(static_cast<double>(width) * g.displayWidth / g.visibleWidth);
    const double shownHeight = std::ceil(static_cast<double>(height) * g.displayHeight / g.visibleHeight);
    for (int32_t reduction : {CMI_SCALE_EIGHTH, CMI_SCALE_QUARTER, CMI_SCALE_HALF}) {
        const int32_t w = (width + reduction - 1) / reduction, h = (height + reduction - 1) / reduction;
        if (w >= shownWidth && h >= shownHeight) return reduction;
    }
    return 1;
}

// Maps a rectangle in full-picture coordinates onto the reduced picture: left and top round down,
// right and bottom round up, and the size is at least 1. With a reduction of 4, left 10 and width
// 7 give left 2 and a right edge of ceil(17/4) = 5, so width 3.
SourceRect ViewEngine::toCurrent(const SourceRect &rect) const {
    if (reduction_ == 1) return rect;
    const int32_t d = reduction_;
    SourceRect out;
    // Clamped so a source edge on the last full pixels still lands inside the reduced picture.
    out.left = std::min(rect.left / d, current_.width() - 1);
    out.top = std::min(rect.top / d, current_.height() - 1);
    const int32_t right = static_cast<int32_t>((int64_t{rect.left} + rect.width + d - 1) / d);
    const int32_t bottom = static_cast<int32_t>((int64_t{rect.top} + rect.height + d - 1) / d);
    out.width = std::max(1, std::min(right, current_.width()) - out.left);
    out.height = std::max(1, std::min(bottom, current_.height()) - out.top);
    return out;
}

// Stops and retires the live job without waiting for it. Removing the wait source first stops the
// loop from waiting on a decode whose result is no longer wanted.
void ViewEngine::cancelRefinement() {
    if (refinement_ != nullptr) {
        win::RemoveWaitSource(refinement_.get());
        refinement_->cancel();
        // The cancelled thread is joined later in reapRetired rather than here, so a new load
        // never blocks on an old decode.
        retired_.push_back(std::move(refinement_));
        refinement_.reset();
    }
    reapRetired(false);
}

// With wait false only threads that have already finished are joined and dropped; with wait true
// every retired thread is joined, blocking until each one ends.
void ViewEngine::reapRetired(bool wait) {
    std::erase_if(retired_, [wait](const std::shared_ptr<RefineJob> &job) {
        if (!wait && !job->finished()) return false;
        if (job->thread.joinable()) job->thread.join();
        return true;
    });
}

// Swaps in the whole decode when `generation` matches the live job. It returns false only for a
// stale or unknown generation; a failed decode still returns true, because the job is consumed and
// its error recorded.
bool ViewEngine::applyRefinement(win::WPARAM generation) {
    if (refinement_ == nullptr || refinement_->generation != generation) return false;
    std::shared_ptr<RefineJob> job = std::move(refinement_);
    refinement_.reset();
    // The message is posted only after done is set, so this join waits at most for run's own
    // return.
    win::RemoveWaitSource(job.get());
    if (job->thread.joinable()) job->thread.join();
    DibImage whole;
    HGLOBAL handle = job->take();
    // A failed decode is reported through recordStatus, which also clears the reduced picture.
    if (handle == nullptr) {
        // The same failure a whole read at load would have given.
        recordStatus(job->status != 0 ? job->status : -1);
        return true;
    }
    // The whole picture must match the full size that decode recorded; a mismatch fails with
    // zplErrSystemError.
    if (!whole.attach(handle) || whole.width() != imageWidth_ || whole.height() != imageHeight_) {
        fail(controls::zplErrSystemError);
        return true;
    }
    // The same picture, sharper: layout, scroll positions and any running
    // effect carry on; only the pixels change.
    current_ = std::move(whole);
    reduction_ = 1;
    largePagesAsked_ = false;
    directDraw_.valid = false;
    keptFrame_.valid = false;
    // No layout change is needed, but the scaled and display caches were built from the reduced
    // pixels and are rebuilt at the next paint.
    scaledStale_ = true;
    forgetDisplay();
    return true;
}

// Blocks until the live decode ends, then applies it through its own generation.
void ViewEngine::finishRefinement() {
    if (refinement_ == nullptr) return;
    if (refinement_->thread.joinable()) refinement_->thread.join();
    applyRefinement(refinement_->generation);
}

// On either change the current places are saved, and while the delay lasts paint uses the saved
// ones. Turning the delay off shows a held picture through makeCurrent.
void ViewEngine::setDispDelay(bool on) {
    if (dispDelay_ == on) return;
    dispDelay_ = on;
    heldHorzPlace_ = horzPlace_;
    heldVertPlace_ = vertPlace_;
    if (!on && heldPending_) {
        heldPending_ = false;
        makeCurrent(std::move(held_));
    }
}

// The top byte is masked off so only the colour channels remain; the display cache is dropped
// because it holds margins and transition frames in the old colour.
void ViewEngine::setBackColour(gdi::COLORREF colour) {
    backColour_ = colour & 0xFFFFFF;
    forgetDisplay();
}

// -1 with no picture; 24 bits give zplColorRGB; 8 bits give zplColorGrayscale with a grey colour
// table and 8 otherwise; any other depth is returned as its bit count.
int16_t ViewEngine::colorDepth() const {
    if (current_.empty()) return -1;
    switch (current_.bitCount()) {
    case 24: return zplColorRGB;
    case 8: return current_.hasGreyTable() ? zplColorGrayscale : 8;
    default: return static_cast<int16_t>(current_.bitCount());
    }
}

// --- geometry ------------------------------------------------------------------------

ViewEngine::Geometry ViewEngine::computeGeometry(bool horizontal, bool vertical, bool control) const {
    // Computes S, A, D and V and the scroll offsets for the given set of visible bars, without
    // changing the engine.
    Geometry g;
    // An extent of 0 means the whole picture. An origin past the picture is pulled back so the
    // wanted extent ends at the edge, then kept at 0 or more, and the extent is cut to what
    // remains. With image 1000: origin 1200 and extent 300 give 700 and 300; origin 900 and extent
    // 300 give 900 and 100.
    auto axis = [](int32_t origin, int32_t extent, int32_t image, int32_t &outOrigin, int32_t &outExtent) {
        const int32_t wanted = extent == 0 ? image : extent;
        int64_t o = origin;
        if (image < o) o = static_cast<int64_t>(image) - wanted;
        if (o < 0) o = 0;
        outOrigin = static_cast<int32_t>(o);
        outExtent = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(wanted, image - o)));
    };
    axis(sourceLeft_, sourceWidth_, imageWidth_, g.source.left, g.source.width);
    axis(sourceTop_, sourceHeight_, imageHeight_, g.source.top, g.source.height);

    // Read on each call, so a change of the system's bar sizes takes effect at the next layout.
    const platform::Settings settings = platform::settings();
    const int32_t barWidth = settings.scrollBarWidth, barHeight = settings.scrollBarHeight;
    int32_t aw = clientWidth_, ah = clientHeight_;
    bool widthTaken = false, heightTaken = false;
    // With a horizontal bar the control box sits in that bar's row. Without one, the box either
    // narrows the area or takes a bottom row, whichever leaves the source fitted to the full
    // height in place.
    if (control) {
        if (horizontal) {
            if (vertical) aw -= barWidth, widthTaken = true;
            ah -= barHeight;
            heightTaken = true;
        } else {
            // Example: source 400x300 in a 600x300 area with no vertical bar: fitted width = 400 ×
            // 300 / 300 = 400, which fits in 600 less two bar widths, so the box takes width and
            // the height stays whole.
            const int32_t boxWidth = vertical ? barWidth : 2 * barWidth;
            const int64_t fitted = g.source.height > 0
                                       ? static_cast<int64_t>(g.source.width) * ah / g.source.height
                                       : 0;
            if (fitted <= aw - boxWidth) {
                aw -= boxWidth;
                widthTaken = true;
            } else {
                ah -= barHeight;
                heightTaken = true;
            }
        }
    }
    aw = std::max(aw, 0);
    ah = std::max(ah, 0);
    g.availableWidth = aw;
    g.availableHeight = ah;
    // A visible vertical bar takes its width unless the control box has already narrowed the area;
    // a horizontal bar likewise takes its height only once.
    g.displayWidth = std::max(0, aw - (vertical && !widthTaken ? barWidth : 0));
    g.displayHeight = std::max(0, ah - (horizontal && !heightTaken ? barHeight : 0));

    // With Stretch, S is scaled to fill A, and AspectRatio uses the smaller factor for both axes;
    // the zoom multiplies that, 256 being 1:1. Source 2000x1000 in a 500x500 area with AspectRatio
    // gives 0.25 on both axes, so at zoom 256 a 500-pixel display shows 2000 source pixels.
    if (stretch_) {
        double sx = g.source.width > 0 ? static_cast<double>(aw) / g.source.width : 1.0;
        double sy = g.source.height > 0 ? static_cast<double>(ah) / g.source.height : 1.0;
        if (aspectRatio_) sx = sy = std::min(sx, sy);
        const double scale = zoom_ / 256.0;
        g.visibleWidth = scale * sx > 0 ? roundToInt(g.displayWidth / (scale * sx)) : 0;
        g.visibleHeight = scale * sy > 0 ? roundToInt(g.displayHeight / (scale * sy)) : 0;
    } else {
        // Without Stretch only the zoom scales: display 500 at zoom 512 shows 250 source pixels;
        // zoom 0 shows none.
        g.visibleWidth = zoom_ > 0 ? static_cast<int32_t>(static_cast<int64_t>(g.displayWidth) * 256 / zoom_) : 0;
        g.visibleHeight = zoom_ > 0 ? static_cast<int32_t>(static_cast<int64_t>(g.displayHeight) * 256 / zoom_) : 0;
    }

    // Turns a scroll position into a source offset within the hidden part. With a custom range
    // (min != max) the position maps proportionally: hidden 1000, range 0..100 and position 25
    // give 250. With min == max the position is taken as source pixels.
    auto offset = [](int32_t extent, int32_t visible, int16_t min, int16_t max, int16_t pos) -> int32_t {
        if (visible >= extent) return 0;
        const int64_t hidden = extent - visible;
        const int64_t o = min != max ? hidden * (pos - min) / (max - min) : pos;
        return static_cast<int32_t>(std::clamp<int64_t>(o, 0, hidden));
    };
    g.offsetX = offset(g.source.width, g.visibleWidth, hMin_, hMax_, hPos_);
    g.offsetY = offset(g.source.height, g.visibleHeight, vMin_, vMax_, vPos_);
    return g;
}

// The visible source rectangle in picture coordinates, for the current bars; its right and bottom
// edges are clipped to S.
win::RECT ViewEngine::viewport() const {
    const Geometry g = computeGeometry(visible_[kHorizontal], visible_[kVertical], visible_[kControl]);
    const int32_t left = g.source.left + g.offsetX, top = g.source.top + g.offsetY;
    return win::RECT{left, top, std::min(left + g.visibleWidth, g.source.left + g.source.width),
                     std::min(top + g.visibleHeight, g.source.top + g.source.height)};
}

// A custom range clamps the value to min..max. With min == max the range is 0 to the hidden source
// pixels, capped at 32767, and 0 when there is no picture. The std::min and std::max in the clamp
// allow a range given with min above max.
void ViewEngine::setScrollPos(Bar bar, int32_t value) {
    const int16_t min = scrollMin(bar), max = scrollMax(bar);
    int32_t low = min, high = max;
    if (min == max) {
        const Geometry g = computeGeometry(visible_[kHorizontal], visible_[kVertical], visible_[kControl]);
        const int32_t hidden = bar == kVertical ? g.source.height - g.visibleHeight : g.source.width - g.visibleWidth;
        low = 0;
        high = current_.empty() ? 0 : std::clamp(hidden, 0, 32767);
    }
    posRef(bar) = static_cast<int16_t>(std::clamp(value, std::min(low, high), std::max(low, high)));
}

// Negative sizes are stored as 0; the new size takes effect at the next relayout or paint.
void ViewEngine::setClientSize(int32_t width, int32_t height) {
    clientWidth_ = std::max(width, 0);
    clientHeight_ = std::max(height, 0);
}

// Under DispDelay only the dirty mark is set; paint also skips layout while the delay lasts, so
// the bars keep their state until it ends.
void ViewEngine::relayout() {
    layoutDirty_ = true;
    if (!dispDelay_) updateVisibility();
}

// Flips all three visibility flags together.
void ViewEngine::invertBarVisibility() {
    for (bool &v : visible_) v = !v;
}

// Decides which bars show. The first pass assumes no scroll bars. When exactly one axis overflows,
// a second pass includes that bar, whose room may make the other axis overflow too. When both or
// neither overflow, the first result stands.
void ViewEngine::updateVisibility() {
    const bool before[3] = {visible_[0], visible_[1], visible_[2]};
    bool horizontal = false, vertical = false;
    const bool control = controlBar_ && totalPages_ > 1;
    if (scrollBar_ && imageWidth_ > 0 && imageHeight_ > 0) {
        Geometry g = computeGeometry(false, false, control);
        horizontal = g.visibleWidth < g.source.width;
        vertical = g.visibleHeight < g.source.height;
        if (horizontal != vertical) {
            g = computeGeometry(horizontal, vertical, control);
            horizontal = g.visibleWidth < g.source.width;
            vertical = g.visibleHeight < g.source.height;
        }
    }
    visible_[kHorizontal] = horizontal;
    visible_[kVertical] = vertical;
    visible_[kControl] = control;
    geometry_ = computeGeometry(horizontal, vertical, control);
    // ShowWindow is called only for bars whose visibility changed, and only for bars that exist.
    for (int i = 0; i < 3; ++i)
        if (visible_[i] != before[i] && bars_[i] != nullptr)
            win::ShowWindow(bars_[i], visible_[i] ? win::SW_SHOW : win::SW_HIDE);
}

// Moves the bar windows to match the layout: the horizontal bar ends before the control box (two
// bar widths) or before the vertical bar, the vertical bar ends above the bottom row, and the
// control box sits at the bottom right.
void ViewEngine::positionBars() {
    const platform::Settings settings = platform::settings();
    const int32_t bw = settings.scrollBarWidth, bh = settings.scrollBarHeight;
    const int32_t cw = clientWidth_, ch = clientHeight_;
    if (bars_[kHorizontal] != nullptr) {
        const int32_t less = visible_[kControl] ? 2 * bw : visible_[kVertical] ? bw : 0;
        win::MoveWindow(bars_[kHorizontal], 0, ch - bh, std::max(0, cw - less), bh, 1);
    }
    if (bars_[kVertical] != nullptr) {
        const int32_t less = visible_[kControl] || visible_[kHorizontal] ? bh : 0;
        win::MoveWindow(bars_[kVertical], cw - bw, 0, bw, std::max(0, ch - less), 1);
    }
    if (bars_[kControl] != nullptr) win::MoveWindow(bars_[kControl], cw - 2 * bw, ch - bh, 2 * bw, bh, 1);
}

// Sets each scroll bar's range, position and page step from the current geometry, and the control
// bar's range to the pages.
void ViewEngine::updateRanges() {
    const Geometry &g = geometry_;
    auto one = [&](Bar bar, int32_t extent, int32_t visible, int16_t &pageStep) {
        const int16_t min = scrollMin(bar), max = scrollMax(bar);
        int32_t low = min, high = max;
        // In the default range the position is clamped to the hidden pixels here, so a smaller
        // picture or a larger view cannot leave it out of reach.
        if (min == max) {
            low = 0;
            high = current_.empty() ? 0 : std::clamp(extent - visible, 0, 32767);
            posRef(bar) = static_cast<int16_t>(std::clamp<int32_t>(posRef(bar), low, high));
        }
        // The page step is 16 when everything is shown, the visible size in pixels for the default
        // range, and otherwise the visible share of the custom range: visible 500 of extent 1500
        // over range 0..100 gives 500 × 100 / 1000 = 50.
        if (visible >= extent) pageStep = 16;
        else if (min == max) pageStep = static_cast<int16_t>(std::min(visible, 32767));
        else pageStep = static_cast<int16_t>(std::clamp<int64_t>(static_cast<int64_t>(visible) * (max - min) / (extent - visible), 1, 32767));
        if (bars_[bar] != nullptr) {
            ctl::SCROLLINFO info;
            info.fMask = ctl::SIF_RANGE | ctl::SIF_POS;
            info.nMin = std::min(low, high);
            info.nMax = std::max(low, high);
            info.nPos = posRef(bar);
            ctl::SetScrollInfo(bars_[bar], ctl::SB_CTL, &info, 1);
        }
    };
    one(kHorizontal, g.source.width, g.visibleWidth, hPage_);
    one(kVertical, g.source.height, g.visibleHeight, vPage_);
    // The control bar runs from page 1 to the page count, and at least to 1 so its range is never
    // empty.
    if (bars_[kControl] != nullptr) {
        ctl::SCROLLINFO info;
        info.fMask = ctl::SIF_RANGE | ctl::SIF_POS;
        info.nMin = 1;
        info.nMax = std::max<int32_t>(1, totalPages_);
        info.nPos = page_;
        ctl::SetScrollInfo(bars_[kControl], ctl::SB_CTL, &info, 1);
    }
}

// --- bars, scrolling, timer, hit test ---------------------------------------------------

bool ViewEngine::createBars(win::HWND parent) {
    // Creates the three bar windows as hidden children of `parent`, each with its id. The first
    // failed creation records zplErrOutofMemory and returns false, leaving the bars made before it
    // in bars_.
    ctl::InitCommonControls();
    static constexpr int32_t kIds[3] = {kHorizontalBarId, kVerticalBarId, kControlBarId};
    static constexpr win::DWORD kStyles[3] = {ctl::SBS_HORZ, ctl::SBS_VERT, ctl::SBS_HORZ};
    for (int i = 0; i < 3; ++i) {
        bars_[i] = win::CreateWindowEx(0, ctl::WC_SCROLLBAR, "", win::WS_CHILD | kStyles[i], 0, 0, 0, 0, parent,
                                       kIds[i], nullptr);
        if (bars_[i] == nullptr) {
            errors_.record(controls::zplErrOutofMemory);
            return false;
        }
        visible_[i] = false;
    }
    layoutDirty_ = true;
    return true;
}

// Only drops the handles; the windows themselves are not destroyed here.
void ViewEngine::forgetBars() {
    for (win::HWND &bar : bars_) bar = nullptr;
}

// Handles one scroll message. Returns true only when the page or a scroll position actually
// changed.
bool ViewEngine::scroll(Bar bar, int code, int32_t position) {
    // The control bar changes the page, clamped to 1..pages, and the owner is told through the
    // page-change message; an unchanged page returns false with no message.
    if (bar == kControl) {
        int32_t page = page_;
        switch (code) {
        case ctl::SB_LINELEFT:
        case ctl::SB_PAGELEFT: --page; break;
        case ctl::SB_LINERIGHT:
        case ctl::SB_PAGERIGHT: ++page; break;
        case ctl::SB_LEFT: page = 1; break;
        case ctl::SB_RIGHT: page = totalPages_; break;
        case ctl::SB_THUMBPOSITION:
        case ctl::SB_THUMBTRACK: page = position; break;
        default: return false;
        }
        page = std::clamp<int32_t>(page, 1, std::max<int32_t>(1, totalPages_));
        if (page == page_) return false;
        page_ = static_cast<int16_t>(page);
        if (bars_[kControl] != nullptr) ctl::SetScrollPos(bars_[kControl], ctl::SB_CTL, page_, 1);
        if (owner_ != nullptr) owner_->sendToOwner(pageChangeMessage_, 0, 0);
        return true;
    }
    // Line steps move 1, page steps move the bar's page step from updateRanges. setScrollPos
    // clamps the result, and the bar window is then set to the clamped value.
    const int16_t before = posRef(bar);
    const int16_t pageStep = bar == kVertical ? vPage_ : hPage_;
    int32_t pos = before;
    switch (code) {
    case ctl::SB_LINELEFT: pos -= 1; break;
    case ctl::SB_LINERIGHT: pos += 1; break;
    case ctl::SB_PAGELEFT: pos -= pageStep; break;
    case ctl::SB_PAGERIGHT: pos += pageStep; break;
    case ctl::SB_LEFT: pos = scrollMin(bar); break;
    // In the default range the right end is asked for as 32767, which setScrollPos clamps down to
    // the hidden pixel count.
    case ctl::SB_RIGHT: pos = scrollMin(bar) == scrollMax(bar) ? 32767 : scrollMax(bar); break;
    case ctl::SB_THUMBPOSITION:
    case ctl::SB_THUMBTRACK: pos = position; break;
    default: return false;
    }
    setScrollPos(bar, pos);
    if (bars_[bar] != nullptr) ctl::SetScrollPos(bars_[bar], ctl::SB_CTL, posRef(bar), 1);
    if (posRef(bar) == before) return false;
    layoutDirty_ = true;
    return true;
}

// Advances a running effect one step and drops the display cache so the next paint composes the
// new frame. Under DispDelay no step is taken. Returns whether the effect still runs.
bool ViewEngine::tick() {
    if (dispDelay_ || !effects_.running()) return false;
    effects_.step();
    forgetDisplay();
    return effects_.running();
}

// Maps a point in the control to picture coordinates through the picture's place at the last
// undelayed paint: with 250 source pixels over 500 display pixels, x 100 past the picture's left
// edge is 50 pixels past the visible source's left edge.
win::POINT ViewEngine::hitTest(int32_t x, int32_t y) const {
    const Geometry &g = geometry_;
    const int64_t px = x - placement_.left, py = y - placement_.top;
    win::POINT p;
    p.x = g.source.left + g.offsetX +
          static_cast<int32_t>(g.displayWidth > 0 ? px * g.visibleWidth / g.displayWidth : 0);
    p.y = g.source.top + g.offsetY +
          static_cast<int32_t>(g.displayHeight > 0 ? py * g.visibleHeight / g.displayHeight : 0);
    return p;
}

// --- painting ------------------------------------------------------------------------------

bool ViewEngine::buildScaled(int32_t width, int32_t height) {
    // Builds scaled_ at width × height from the visible source, clipped to S and then mapped onto
    // the reduced picture when one is on show.
    const Geometry &g = geometry_;
    SourceRect rect;
    rect.left = g.source.left + g.offsetX;
    rect.top = g.source.top + g.offsetY;
    rect.width = std::min(g.visibleWidth, g.source.left + g.source.width - rect.left);
    rect.height = std::min(g.visibleHeight, g.source.top + g.source.height - rect.top);
    if (rect.width <= 0 || rect.height <= 0) return false;
    rect = toCurrent(rect);

    // The last layout's 24-bit picture of the same size is written over
    // rather than made anew: a scroll or zoom step then touches no fresh
    // memory.  Every kernel below writes each pixel of its destination.
    DibImage scaled = std::move(scaled_);
    scaledStale_ = false;
    // Only a 24-bit picture of the same size is reused; other depths and sizes are created anew.
    auto reuseOrCreate = [&](int bits, std::span<const BgrxColour> colours) {
        if (bits == 24 && scaled.bitCount() == 24 && scaled.width() == width && scaled.height() == height) return true;
        return scaled.create(width, height, bits, colours);
    };
    DibImage::Pixels source(current_);
    if (!source.ok()) return false;
    const Plane in = source.plane();
    // B-spline and higher interpolation go through the core: the visible part is first copied at
    // 24 bits, and the core's subsample then scales it to the target size.
    if (interpolation_ >= zplInterBSpline) {
        // The visible part at 24 bits, scaled by the core.
        DibImage part;
        if (!part.create(rect.width, rect.height, 24)) return false;
        {
            DibImage::Pixels target(part);
            if (!target.ok()) return false;
            Plane out = target.plane();
            Plane window = in;
            window.top = in.row(rect.top);
            window.height = rect.height;
            // 24-bit rows are copied as bytes, 3 per pixel starting at the rectangle's left
            // column.
            if (in.bitCount == 24) {
                for (int32_t y = 0; y < rect.height; ++y)
                    std::copy_n(window.row(y) + 3 * static_cast<ptrdiff_t>(rect.left), 3 * rect.width, out.row(y));
            } else {
                // Expand from the rectangle's left column: shift packed rows
                // through nearest neighbour at 1:1.
                DibImage same;
                // The same size and depth as the source, with its colour table, so nearest
                // neighbour copies the rectangle 1:1 before expandTo24.
                if (!same.create(rect.width, rect.height, in.bitCount,
                                 std::span<const BgrxColour>(in.colours, in.colourCount)))
                    return false;
                DibImage::Pixels samePixels(same);
                if (!samePixels.ok() || !scaleNearest(in, rect, samePixels.plane(), kMorphologyNone)) return false;
                expandTo24(samePixels.plane(), out);
            }
        }
        // Only subsample is needed here; a missing function records zplErrSystemNotFound and the
        // paint falls back to the background.
        const CoreApi &api = coreApi();
        if (api.subsample == nullptr) {
            errors_.record(controls::zplErrSystemNotFound);
            return false;
        }
        int32_t status = 0;
        HGLOBAL result = api.subsample(part.handle(), 0, 0, rect.width, rect.height, width, height, 0, 0, width,
                                       height, interpolation_ == zplInterBSpline ? CMI_INTERPOLATION_BSPLINE
                                                                                 : CMI_INTERPOLATION_CUBIC,
                                       CMI_MORPHOLOGY_NONE, nullptr, 0, &status);
        // The core's block replaces any picture held for reuse.
        if (result == nullptr || !scaled.attach(result)) return false;
    } else if (interpolation_ == zplInterBilinear) {
        // Bilinear blending of a 1-bit picture would produce in-between values, so it is scaled
        // into 8 bits whose table ramps from colour 0 to colour 1: with black and white, entry 128
        // is grey 128.
        std::vector<BgrxColour> table;
        int bits = 24;
        if (in.bitCount == 1) {
            bits = 8;
            // Without a colour table, 0 is black and 1 is white.
            const BgrxColour zero = in.colourCount > 0 ? in.colours[0] : BgrxColour{};
            const BgrxColour one = in.colourCount > 1 ? in.colours[1] : BgrxColour{255, 255, 255, 0};
            table.resize(256);
            for (int i = 0; i < 256; ++i)
                table[i] = BgrxColour{static_cast<uint8_t>(zero.blue + (one.blue - zero.blue) * i / 255),
                                      static_cast<uint8_t>(zero.green + (one.green - zero.green) * i / 255),
                                      static_cast<uint8_t>(zero.red + (one.red - zero.red) * i / 255), 0};
        }
        if (!reuseOrCreate(bits, table)) return false;
        DibImage::Pixels out(scaled);
        if (!out.ok() || !scaleBilinear(in, rect, out.plane())) return false;
    } else {
        // Nearest neighbour keeps the source depth and colour table and applies the morphology
        // setting.
        if (!reuseOrCreate(in.bitCount, std::span<const BgrxColour>(in.colours, in.colourCount))) return false;
        DibImage::Pixels out(scaled);
        if (!out.ok() || !scaleNearest(in, rect, out.plane(), morphology_)) return false;
    }
    // Every path ends at 24 bits, so scaled_ and the transition frames always share one depth.
    if (scaled.bitCount() != 24) {
        DibImage wide;
        if (!scaled.convertTo24(wide)) return false;
        scaled = std::move(wide);
    }
    scaled_ = std::move(scaled);
    return true;
}

// Makes shown() hold the picture to draw at width × height. scaled_ is rebuilt only when stale or
// of another size. A copy is made only for a running effect or for colour reduction on an 8-bit
// device.
bool ViewEngine::buildDisplay(int32_t width, int32_t height, gdi::HDC dc) {
    forgetDisplay();
    if (scaledStale_ || scaled_.empty() || scaled_.width() != width || scaled_.height() != height) {
        if (!buildScaled(width, height)) return false;
    }
    // Reduction applies only when AutoColorDecrease is on and the device has 8 bits per pixel.
    const bool reduce = autoColorDecrease_ && gdi::GetDeviceCaps(dc, gdi::BITSPIXEL) == 8;
    if (!effects_.running() && !reduce) {
        // The scaled picture is shown as it is: no copy of it.
        showScaled_ = true;
        return true;
    }
    // The effect composes new over old into this picture; colour reduction may replace it
    // afterwards.
    DibImage display;
    if (effects_.running()) {
        DibImage old;
        if (!old.create(width, height, 24)) return false;
        // Without an earlier frame the old side is the background colour; otherwise the earlier
        // frame is resized to this size by nearest neighbour.
        if (previousScaled_.empty()) {
            old.fill(backColour_);
        } else {
            DibImage::Pixels from(previousScaled_);
            DibImage::Pixels to(old);
            if (!from.ok() || !to.ok()) return false;
            const Plane in = from.plane();
            scaleNearest(in, SourceRect{0, 0, in.width, in.height}, to.plane(), kMorphologyNone);
        }
        if (!display.create(width, height, 24)) return false;
        DibImage::Pixels target(display), fresh(scaled_), before(old);
        if (!target.ok() || !fresh.ok() || !before.ok()) return false;
        const Plane t = target.plane(), n = fresh.plane(), o = before.plane();
        effects_.compose(controls::BgrPicture{t.top, t.width, t.height, t.step},
                         controls::ConstBgrPicture(n.top, n.width, n.height, n.step),
                         controls::ConstBgrPicture(o.top, o.width, o.height, o.step));
    }
    // The reduction works from the composed frame when an effect ran, otherwise straight from
    // scaled_.
    if (reduce) {
        DibImage reduced;
        if (!(effects_.running() ? display : scaled_).reduceTo125(reduced)) return false;
        display = std::move(reduced);
    }
    display_ = std::move(display);
    return true;
}

// Tries to reuse the frame already in the window by scrolling it. Surface, bounds, placement and
// source size must all match the last direct paint. On success `fresh` is the strip left to draw,
// or empty when nothing moved.
bool ViewEngine::moveKeptFrame(gdi::HDC dc, const win::RECT &bounds, const win::RECT &placed, const SourceRect &rect,
                               win::RECT &fresh) {
    const KeptFrame &k = keptFrame_;
    if (!k.valid || k.surface.lock() != gdi::GetDCSurface(dc) || !sameRect(k.bounds, bounds) ||
        !sameRect(k.placed, placed) || k.rect.width != rect.width || k.rect.height != rect.height)
        return false;
    // Destination pixel t samples rect.left + (2t + 1)·rect.width / (2w): a
    // source step s is a move of s·w / rect.width display pixels, exact
    // only when that is whole.
    const int64_t w = placed.right - placed.left, h = placed.bottom - placed.top;
    const int64_t sx = int64_t{rect.left} - k.rect.left, sy = int64_t{rect.top} - k.rect.top;
    // Example: 800 display pixels over 400 source pixels make a 1-pixel step a 2-pixel move, which
    // is exact; over 300 source pixels the move would be 800/300, so the whole frame is drawn
    // instead.
    if ((sx * w) % rect.width != 0 || (sy * h) % rect.height != 0) return false;
    const int64_t dx = -sx * w / rect.width, dy = -sy * h / rect.height;
    if (dx == 0 && dy == 0) {
        fresh = win::RECT{};
        return true;
    }
    // A move of a full width or height keeps nothing, so the whole picture is drawn.
    if (dx <= -w || dx >= w || dy <= -h || dy >= h) return false;
    win::RECT uncovered;
    if (!gdi::ScrollDC(dc, static_cast<int32_t>(dx), static_cast<int32_t>(dy), &placed, &placed, &uncovered))
        return false;
    fresh = uncovered;
    return true;
}

// Draws the picture and the margins into `dc` within `bounds`. `keepsFrame` is set only when `dc`
// paints the control's own window, so the kept frame is read and written only then. Layout runs
// here first when it is dirty and no DispDelay holds it.
void ViewEngine::paint(gdi::HDC dc, const win::RECT &bounds, bool imitateBars, bool keepsFrame) {
    if (layoutDirty_ && !dispDelay_) {
        layoutDirty_ = false;
        scaledStale_ = true;
        forgetDisplay();
        updateVisibility();
        positionBars();
        updateRanges();
    }
    const Geometry &g = geometry_;
    // One brush serves all the margin fills; it is deleted before the imitation bars are drawn.
    gdi::HBRUSH back = gdi::CreateSolidBrush(backColour_);
    // T: the bounds less the bars' space.
    const int32_t tw = std::max(0, (bounds.right - bounds.left) - (clientWidth_ - g.displayWidth));
    const int32_t th = std::max(0, (bounds.bottom - bounds.top) - (clientHeight_ - g.displayHeight));
    const win::RECT target = rectOf(bounds.left, bounds.top, tw, th);

    int32_t w = 0, h = 0;
    // The visible source clipped to S: at the far edge fewer source pixels than visibleWidth may
    // remain.
    const int32_t vw = std::min(g.visibleWidth, g.source.left + g.source.width - (g.source.left + g.offsetX));
    const int32_t vh = std::min(g.visibleHeight, g.source.top + g.source.height - (g.source.top + g.offsetY));
    if (!current_.empty() && g.visibleWidth > 0 && g.visibleHeight > 0 && vw > 0 && vh > 0) {
        // w and h are the picture's size at the client's scale, w2 and h2 at the scale of
        // `bounds`; the two differ only when `bounds` is not the client size.
        w = static_cast<int32_t>(static_cast<int64_t>(vw) * g.displayWidth / g.visibleWidth);
        h = static_cast<int32_t>(static_cast<int64_t>(vh) * g.displayHeight / g.visibleHeight);
        const int32_t w2 = static_cast<int32_t>(static_cast<int64_t>(vw) * tw / g.visibleWidth);
        const int32_t h2 = static_cast<int32_t>(static_cast<int64_t>(vh) * th / g.visibleHeight);
        // Nearest neighbour from a 24-bit picture at the scaled size is
        // what StretchDIBits draws from the picture itself (the same centre
        // sampling), so no scaled picture is made for it.
        const bool direct = w2 == w && h2 == h && interpolation_ == zplInterNearest && current_.bitCount() == 24 &&
                            reduction_ == 1 &&
                            !effects_.running() && gdi::GetDCSurface(dc) != nullptr &&
                            !(autoColorDecrease_ && gdi::GetDeviceCaps(dc, gdi::BITSPIXEL) == 8);
        // A display already of size w × h is drawn as it is; otherwise buildDisplay makes one, and
        // a failure there leaves w unchanged so the background fill below runs.
        if (w > 0 && h > 0 && w2 > 0 && h2 > 0 &&
            (direct || (shown().width() == w && shown().height() == h) || buildDisplay(w, h, dc))) {
            // Under DispDelay the places saved when the delay began keep the old picture where it
            // was.
            const int16_t horz = dispDelay_ ? heldHorzPlace_ : horzPlace_;
            const int16_t vert = dispDelay_ ? heldVertPlace_ : vertPlace_;
            int32_t x = target.left, y = target.top;
            // Place 1 centres and 2 aligns to the far edge; any other value keeps the near edge.
            // With tw 600 and w2 400, centring moves x by 100.
            if (w2 < tw) x += horz == 1 ? (tw - w2) / 2 : horz == 2 ? tw - w2 : 0;
            if (h2 < th) y += vert == 1 ? (th - h2) / 2 : vert == 2 ? th - h2 : 0;
            const win::RECT placed = rectOf(x, y, w2, h2);
            // hitTest reads placement_, so it keeps describing the picture actually on show while
            // DispDelay holds a new one.
            if (!dispDelay_) placement_ = placed;
            const DibImage &picture = shown();
            if (direct) {
                const SourceRect rect{g.source.left + g.offsetX, g.source.top + g.offsetY, vw, vh};
                if (directDraw_.valid && !largePagesAsked_) {
                    // Drawn from again: a big picture goes onto large pages
                    // once (a few milliseconds), and every later repaint's
                    // reads of rows all over it skip the page-table walks.
                    // Not on the first paint, which it would only delay.
                    largePagesAsked_ = true;
                    // stride × height gives the bytes of pixels; pictures below kLargePagesFrom
                    // are left as they are.
                    const int64_t bytes = current_.stride() * current_.height();
                    if (bytes >= kLargePagesFrom) {
                        DibImage::Pixels pixels(current_);
                        if (pixels.ok()) gdi::BackWithLargePages(pixels.bits(), static_cast<size_t>(bytes));
                    }
                }
                win::RECT clip{};
                // The frame is kept only when the clip covers all of `bounds`; under a smaller
                // clip parts of the window were not redrawn, so the frame there cannot be trusted.
                const bool whole = keepsFrame && gdi::GetClipBox(dc, &clip) == gdi::SIMPLEREGION &&
                                   clip.left <= bounds.left && clip.top <= bounds.top &&
                                   clip.right >= bounds.right && clip.bottom >= bounds.bottom;
                win::RECT fresh = placed;
                // When the old frame cannot be moved, `fresh` stays at the whole placement and the
                // full picture is drawn below.
                if (whole && moveKeptFrame(dc, bounds, placed, rect, fresh)) {
                    // Only the uncovered strip is drawn from the picture.
                    if (fresh.right > fresh.left && fresh.bottom > fresh.top) {
                        gdi::IntersectClipRect(dc, fresh.left, fresh.top, fresh.right, fresh.bottom);
                        current_.draw(dc, x, y, w, h, rect.left, rect.top, rect.width, rect.height);
                        // Restores the clip box saved above after drawing the strip.
                        gdi::SelectClipRect(dc, &clip);
                    }
                } else {
                    current_.draw(dc, x, y, w, h, rect.left, rect.top, rect.width, rect.height);
                }
                // Paints elsewhere (a metafile, a container's DC) leave the
                // window's frame as it was.
                if (keepsFrame) keptFrame_ = whole ? KeptFrame{true, gdi::GetDCSurface(dc), bounds, placed, rect}
                                                   : KeptFrame{};
                // Records the source rectangle and size of this direct draw for makeCurrent's
                // transition frame and for the large-pages step.
                directDraw_ = DirectDraw{true, rect, w, h};
                // A direct paint holds no scaled picture; a later non-direct paint rebuilds one
                // from scratch.
                scaled_.reset();
                scaledStale_ = false;
                forgetDisplay();
            } else if (gdi::GetDCSurface(dc) == nullptr) {
                // A metafile records the picture itself.
                picture.draw(dc, x, y, w2, h2, 0, 0, w, h);
            } else {
                // Straight into the DC, through the picture's palette when
                // it has one: a memory bitmap in between would add a frame
                // to allocate, clear and copy on every repaint.
                gdi::HPALETTE palette = picture.createPalette();
                // The picture's own palette is selected and realised only when it has one, then
                // restored and deleted after the draw.
                gdi::HPALETTE oldPalette = nullptr;
                if (palette != nullptr) {
                    oldPalette = gdi::SelectPalette(dc, palette, 0);
                    gdi::RealizePalette(dc);
                }
                // A return of 0 means the mode was not set, so there is nothing to restore.
                const int oldMode = gdi::SetStretchBltMode(dc, gdi::COLORONCOLOR);
                picture.draw(dc, x, y, w2, h2, 0, 0, w, h);
                if (oldMode != 0) gdi::SetStretchBltMode(dc, oldMode);
                if (palette != nullptr) {
                    gdi::SelectPalette(dc, oldPalette, 0);
                    gdi::DeleteObject(palette);
                }
            }
            // A non-direct paint leaves nothing for the next paint to scroll from.
            if (!direct) {
                directDraw_.valid = false;
                if (keepsFrame) keptFrame_.valid = false;
            }
            // The four strips of the target around the placed picture: above, below, left and
            // right.
            fillRect(dc, win::RECT{target.left, target.top, target.right, placed.top}, back);
            fillRect(dc, win::RECT{target.left, placed.bottom, target.right, target.bottom}, back);
            fillRect(dc, win::RECT{target.left, placed.top, placed.left, placed.bottom}, back);
            fillRect(dc, win::RECT{placed.right, placed.top, target.right, placed.bottom}, back);
            // Marks the picture as drawn, so the whole-bounds fill below is skipped.
            w = -1;  // drawn
        }
    }
    // Nothing was drawn (no picture, no visible part, or a failed build): the whole of `bounds`
    // gets the background.
    if (w != -1) {
        fillRect(dc, bounds, back);
        if (keepsFrame) keptFrame_.valid = false;
    }
    gdi::DeleteObject(back);
    // When asked, bar shapes are drawn into `dc` itself, laid out as positionBars lays out the bar
    // windows but relative to `bounds`.
    if (imitateBars) drawImitationBars(dc, bounds);
    // Visible bar windows are invalidated so they repaint over what was just drawn.
    for (int i = 0; i < 3; ++i)
        if (visible_[i] && bars_[i] != nullptr) win::InvalidateRect(bars_[i], nullptr, 1);
}

// Realises the palette of the picture on show and returns the number of entries mapped, or 0 when
// there is no palette or realisation failed; the DC's old palette is put back.
uint32_t ViewEngine::realizePalette(gdi::HDC dc) const {
    gdi::HPALETTE palette = shown().createPalette();
    if (palette == nullptr) return 0;
    gdi::HPALETTE old = gdi::SelectPalette(dc, palette, 0);
    const uint32_t realized = gdi::RealizePalette(dc);
    gdi::SelectPalette(dc, old, 0);
    gdi::DeleteObject(palette);
    return realized == gdi::GDI_ERROR ? 0 : realized;
}

// Uses the same sizes and rules as positionBars, measured from the corner of `bounds` rather than
// the client area.
void ViewEngine::drawImitationBars(gdi::HDC dc, const win::RECT &bounds) {
    const platform::Settings settings = platform::settings();
    const int32_t bw = settings.scrollBarWidth, bh = settings.scrollBarHeight;
    const int32_t cw = bounds.right - bounds.left, ch = bounds.bottom - bounds.top;
    const int32_t ox = bounds.left, oy = bounds.top;
    // The shaft's fixed colour; the arrow squares come from DrawFrameControl.
    gdi::HBRUSH shaft = gdi::CreateSolidBrush(0xC0C0C0);
    // One bar: two arrow squares (half-length when the bar is short) and the
    // shaft between.
    auto bar = [&](win::RECT r, bool vertical) {
        const int32_t length = vertical ? r.bottom - r.top : r.right - r.left;
        const int32_t thickness = vertical ? r.right - r.left : r.bottom - r.top;
        if (length <= 0 || thickness <= 0) return;
        // A bar shorter than two thicknesses gets arrows of half its length and no shaft: length
        // 30 with thickness 17 gives two 15-pixel arrows and an empty middle.
        const int32_t arrow = length < 2 * thickness ? length / 2 : thickness;
        win::RECT first = r, second = r, middle = r;
        if (vertical) {
            first.bottom = r.top + arrow;
            second.top = r.bottom - arrow;
            middle.top = first.bottom;
            middle.bottom = second.top;
        } else {
            first.right = r.left + arrow;
            second.left = r.right - arrow;
            middle.left = first.right;
            middle.right = second.left;
        }
        gdi::DrawFrameControl(dc, &first, gdi::DFC_SCROLL, vertical ? gdi::DFCS_SCROLLUP : gdi::DFCS_SCROLLLEFT);
        gdi::DrawFrameControl(dc, &second, gdi::DFC_SCROLL, vertical ? gdi::DFCS_SCROLLDOWN : gdi::DFCS_SCROLLRIGHT);
        fillRect(dc, middle, shaft);
    };
    if (visible_[kHorizontal]) {
        const int32_t less = visible_[kControl] ? 2 * bw : visible_[kVertical] ? bw : 0;
        bar(rectOf(ox, oy + ch - bh, std::max(0, cw - less), bh), false);
    }
    if (visible_[kVertical]) {
        const int32_t less = visible_[kControl] || visible_[kHorizontal] ? bh : 0;
        bar(rectOf(ox + cw - bw, oy, bw, std::max(0, ch - less)), true);
    }
    if (visible_[kControl]) bar(rectOf(ox + cw - 2 * bw, oy + ch - bh, 2 * bw, bh), false);
    // With both scroll bars and no control box, the corner square between them is filled with the
    // button face colour.
    if (visible_[kHorizontal] && visible_[kVertical] && !visible_[kControl]) {
        gdi::HBRUSH face = gdi::CreateSolidBrush(gdi::GetSysColor(gdi::COLOR_BTNFACE));
        fillRect(dc, rectOf(ox + cw - bw, oy + ch - bh, bw, bh), face);
        gdi::DeleteObject(face);
    }
    gdi::DeleteObject(shaft);
}

}  // namespace orvo::view
