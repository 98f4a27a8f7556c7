// Decoding pictures ahead, on background threads, within a memory budget.
//
// The caller says which pictures it wants, nearest first (the one on show,
// then the next, the previous, the one after next ...).  Workers decode the
// nearest wanted picture not yet held, as long as what is held stays within
// the budget; a picture that does not fit once decoded makes room by
// evicting the farthest held pictures, or is itself dropped when it is the
// farthest (and nothing farther is decoded until the wanted list changes).
// A decoder may estimate a picture's size from its header: a picture whose
// estimate cannot fit beside the nearer ones is not decoded at all, so the
// budget is exceeded at most by one decode under way.  Pictures no longer
// wanted are dropped at once (a decode under way for one is finished and
// thrown away).
//
// Decoded pictures are opaque to the prefetcher (a `Prefetched` with its
// size in bytes), shared with the caller: an evicted picture the caller
// still holds lives until the caller lets it go.  A failed decode is
// remembered, not retried, while the picture stays wanted.
//
// Every member is safe to call from any thread; the destructor stops the
// workers (waiting for decodes under way).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvo/globalmem.h"

namespace orvo::cli {

// A decoded picture as the prefetcher holds it.
class Prefetched {
public:
    virtual ~Prefetched() = default;
    // The memory it takes, counted against the budget.
    virtual size_t bytes() const = 0;
};

struct PrefetchDecoder {
    // Decodes `path`; null when it cannot.  Called on a worker thread.
    std::function<std::shared_ptr<const Prefetched>(const std::string &path)> decode;
    // The bytes a decode of `path` will take, from its header; 0 when not
    // known (may be empty: no estimates).  Called on a worker thread.
    std::function<size_t(const std::string &path)> estimate;
};

class Prefetcher {
public:
    // The default budget of decoded pictures.
    static constexpr size_t kDefaultBudget = size_t{512} << 20;

    Prefetcher(PrefetchDecoder decoder, size_t budgetBytes, unsigned workers = 1);
    ~Prefetcher();
    Prefetcher(const Prefetcher &) = delete;
    Prefetcher &operator=(const Prefetcher &) = delete;

    // The pictures wanted, nearest first (duplicates after the first count
    // once).  Replaces the previous list.
    void want(const std::vector<std::string> &paths);
    // The decoded picture of `path` when it is held now; null otherwise
    // (never waits).
    std::shared_ptr<const Prefetched> ready(const std::string &path) const;
    // The decoded picture of `path`, waiting while it is wanted and its
    // decode is queued or under way; null when it failed, did not fit or is
    // not wanted.
    std::shared_ptr<const Prefetched> wait(const std::string &path);
    // Waits until no decode is under way or can start (tests, benches).
    void settle();

    // The bytes held, and the budget.
    size_t heldBytes() const;
    size_t budget() const { return budget_; }
    // The paths held now, in no particular order.
    std::vector<std::string> heldPaths() const;

private:
    enum class State { kQueued, kDecoding, kReady, kFailed, kTooLarge };
    struct Entry {
        size_t rank = 0;      // position in the wanted list
        uint64_t serial = 0;  // tells a decode's entry from a later one of the same path
        State state = State::kQueued;
        std::shared_ptr<const Prefetched> picture;
    };

    void work();
    // The nearest queued entry a worker may start now (null: none).
    std::map<std::string, Entry>::iterator nextJob();
    // The bytes held by pictures nearer than `rank`.
    size_t heldNearerThan(size_t rank) const;
    // Evicts held pictures farther than `keepRank`, farthest first, until
    // `room` more bytes fit in the budget (or none is left to evict).
    void evictFarthest(size_t room, size_t keepRank);
    bool busy() const;

    const PrefetchDecoder decoder_;
    const size_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Entry> entries_;  // the wanted pictures
    size_t held_ = 0;
    uint64_t serial_ = 0;
    size_t running_ = 0;
    // Nothing wanted at or beyond this rank is decoded: a nearer picture
    // did not fit.
    size_t rankLimit_ = SIZE_MAX;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// A picture decoded into a 24-bit (or palette) BMP file held in a movable
// global block: what a control's SetMemHandle takes.  A JPEG may be held
// reduced (1/2, 1/4 or 1/8 of its size, see pictureBlockDecoder); the
// whole picture's size is kept beside it.
class PrefetchedBlock final : public Prefetched {
public:
    explicit PrefetchedBlock(HGLOBAL block, int32_t width = 0, int32_t height = 0, int32_t reduction = 1);
    ~PrefetchedBlock() override;
    PrefetchedBlock(const PrefetchedBlock &) = delete;
    PrefetchedBlock &operator=(const PrefetchedBlock &) = delete;
    size_t bytes() const override { return bytes_; }
    // The block, still owned by this object (controls copy what they take).
    HGLOBAL block() const { return block_; }
    // The whole picture's size, and the reduction the block holds it at.
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t reduction() const { return reduction_; }

private:
    HGLOBAL block_;
    size_t bytes_;
    int32_t width_, height_, reduction_;
};

// The decoder of pictures into BMP blocks through the core (first page of
// a multi-page file), with estimates from the header's dimensions.  With a
// `fitWidth` x `fitHeight` frame, a JPEG larger than the frame is read at
// the largest reduction that still covers it at its fitted size (the
// image view's own rule for its first paint): a 24-megapixel photograph
// fitted to 800 x 600 is held as 1500 x 1000.  Working pictures stay in
// memory.
PrefetchDecoder pictureBlockDecoder(int32_t fitWidth = 0, int32_t fitHeight = 0);

// The reduction (1, 2, 4 or 8) a `width` x `height` picture is read at to
// cover its size fitted into `fitWidth` x `fitHeight` (0: not fitted, 1).
int32_t coveringReduction(int32_t width, int32_t height, int32_t fitWidth, int32_t fitHeight);

}  // namespace orvo::cli
