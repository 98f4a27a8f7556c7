// Background decoding within a budget: see prefetch.h.
//
// All state sits in one map under one mutex.  A worker takes the nearest
// queued entry, estimates and decodes it outside the lock, and on return
// finds its entry again by path and serial number: an entry the caller
// dropped or replaced meanwhile has another serial (or none), and the
// decode is thrown away.
#include "prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvo/orvocore.h"

namespace orvo::cli {

Prefetcher::Prefetcher(PrefetchDecoder decoder, size_t budgetBytes, unsigned workers)
    : decoder_(std::move(decoder)), budget_(budgetBytes) {
    // At least one worker is started, even when `workers` is 0; each one runs work() until the
    // destructor stops it.
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) workers_.emplace_back([this] { work(); });
}

// Setting stopping_ under the lock lets a waiting worker's predicate see it; a worker in the
// middle of a decode finishes that decode first, then returns at its next wait, so join() waits
// for decodes under way.
Prefetcher::~Prefetcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &worker : workers_) worker.join();
}

// Builds a fresh map: entries carried over keep their serial, so a decode under way still finds
// them, and keep their state, so held pictures stay held and failures stay remembered. Whatever is
// left in entries_ afterwards is no longer wanted.
void Prefetcher::want(const std::vector<std::string> &paths) {
    {
        std::lock_guard lock(mutex_);
        std::map<std::string, Entry> wanted;
        for (const std::string &path : paths) {
            // A repeated path keeps its first rank: for a, b, a, c the ranks are 0, 1 and 2.
            if (wanted.count(path) != 0) continue;
            auto old = entries_.find(path);
            Entry entry;
            if (old != entries_.end()) {
                entry = std::move(old->second);
                entries_.erase(old);
                // A new order may leave room for what did not fit.
                if (entry.state == State::kTooLarge) entry.state = State::kQueued;
            } else {
                // A new serial means a decode started for an earlier entry of this path (dropped
                // by an older list) cannot find this one.
                entry.serial = ++serial_;
            }
            entry.rank = wanted.size();
            wanted.emplace(path, std::move(entry));
        }
        // Only the unwanted entries remain here (the wanted ones were moved out and erased), so
        // their held bytes leave the count as they are dropped.
        for (const auto &[path, entry] : entries_)
            if (entry.state == State::kReady) held_ -= entry.picture->bytes();
        entries_ = std::move(wanted);
        // Any limit set by an earlier eviction or refusal is forgotten, so far entries may be
        // tried again.
        rankLimit_ = SIZE_MAX;
    }
    changed_.notify_all();
}

std::shared_ptr<const Prefetched> Prefetcher::ready(const std::string &path) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(path);
    return it != entries_.end() && it->second.state == State::kReady ? it->second.picture : nullptr;
}

// Returns null for a queued entry at or beyond rankLimit_, since no worker starts it until the
// list changes. Each notify_all from finish() or want() makes it look again.
std::shared_ptr<const Prefetched> Prefetcher::wait(const std::string &path) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto it = entries_.find(path);
        if (it == entries_.end()) return nullptr;
        const Entry &entry = it->second;
        if (entry.state == State::kReady) return entry.picture;
        if (entry.state == State::kFailed || entry.state == State::kTooLarge) return nullptr;
        if (entry.state == State::kQueued && entry.rank >= rankLimit_) return nullptr;
        changed_.wait(lock);
    }
}

// Woken by finish() and want(); busy() counts both running decodes and queued entries a worker
// could still start.
void Prefetcher::settle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy(); });
}

size_t Prefetcher::heldBytes() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::vector<std::string> Prefetcher::heldPaths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto &[path, entry] : entries_)
        if (entry.state == State::kReady) paths.push_back(path);
    return paths;
}

// A linear scan under the lock, picking the lowest rank among queued entries below rankLimit_;
// end() when there is none.
std::map<std::string, Prefetcher::Entry>::iterator Prefetcher::nextJob() {
    auto best = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.state != State::kQueued || it->second.rank >= rankLimit_) continue;
        if (best == entries_.end() || it->second.rank < best->second.rank) best = it;
    }
    return best;
}

bool Prefetcher::busy() const {
    if (running_ > 0) return true;
    return std::any_of(entries_.begin(), entries_.end(), [this](const auto &item) {
        return item.second.state == State::kQueued && item.second.rank < rankLimit_;
    });
}

// Farther pictures are not counted, because evictFarthest can free them to make room for this one.
size_t Prefetcher::heldNearerThan(size_t rank) const {
    size_t bytes = 0;
    for (const auto &[path, entry] : entries_)
        if (entry.state == State::kReady && entry.rank < rank) bytes += entry.picture->bytes();
    return bytes;
}

// Each pass evicts the highest-ranked held picture beyond keepRank. With ranks 3 and 5 held and no
// room, rank 5 goes first, then 3 if still needed.
void Prefetcher::evictFarthest(size_t room, size_t keepRank) {
    while (held_ + room > budget_) {
        auto farthest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.state == State::kReady && it->second.rank > keepRank &&
                (farthest == entries_.end() || it->second.rank > farthest->second.rank))
                farthest = it;
        // Nothing farther is left to evict, so held_ may stay above the budget.
        if (farthest == entries_.end()) return;
        held_ -= farthest->second.picture->bytes();
        farthest->second.picture.reset();
        // Evicted, it is not decoded again until the wanted list changes.
        farthest->second.state = State::kTooLarge;
        // Lowering the limit keeps workers from decoding the evicted picture, or any farther one,
        // back over nearer ones.
        rankLimit_ = std::min(rankLimit_, farthest->second.rank);
    }
}

// The lock is held everywhere except around estimate() and decode(); after each, the entry is
// found again, because want() may have dropped or re-ranked it meanwhile.
void Prefetcher::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || nextJob() != entries_.end(); });
        if (stopping_) return;
        // Still under the lock taken by the wait, so the job the predicate saw is still there.
        auto job = nextJob();
        const std::string path = job->first;
        const uint64_t serial = job->second.serial;
        // kDecoding keeps other workers off this entry, and running_ keeps busy() true while the
        // lock is let go.
        job->second.state = State::kDecoding;
        ++running_;
        // Finds the job's entry again after the lock was let go.
        const auto find = [&]() -> Entry * {
            auto it = entries_.find(path);
            return it != entries_.end() && it->second.serial == serial ? &it->second : nullptr;
        };
        // Even without an entry it lowers running_ and wakes waiters, so settle() and wait() never
        // hang on a thrown-away decode.
        const auto finish = [&](Entry *entry, State state) {
            if (entry != nullptr) entry->state = state;
            if (entry != nullptr && state == State::kTooLarge) rankLimit_ = std::min(rankLimit_, entry->rank);
            --running_;
            changed_.notify_all();
        };

        lock.unlock();
        const size_t estimate = decoder_.estimate ? decoder_.estimate(path) : 0;
        lock.lock();
        // The rank is read again here: a new wanted list may have moved the entry.
        Entry *entry = find();
        if (entry == nullptr) {
            finish(nullptr, State::kFailed);
            continue;
        }
        if (estimate > 0) {
            // With a budget of 100, 70 held nearer and an estimate of 40, 110 > 100: the picture
            // is refused without being decoded, and the limit drops to its rank.
            if (heldNearerThan(entry->rank) + estimate > budget_) {
                finish(entry, State::kTooLarge);
                continue;
            }
            // Room is made before decoding, so held pictures plus the decode under way stay near
            // the budget.
            evictFarthest(estimate, entry->rank);
        }

        lock.unlock();
        std::shared_ptr<const Prefetched> picture = decoder_.decode(path);
        lock.lock();
        entry = find();
        if (entry == nullptr || picture == nullptr) {
            finish(entry, State::kFailed);
            continue;
        }
        const size_t bytes = picture->bytes();
        // Checked again with the real size, which may differ from the estimate, and with held_ as
        // it stands after the unlock.
        if (heldNearerThan(entry->rank) + bytes > budget_) {
            finish(entry, State::kTooLarge);
            continue;
        }
        evictFarthest(bytes, entry->rank);
        entry->picture = std::move(picture);
        held_ += bytes;
        finish(entry, State::kReady);
    }
}

// --- pictures as BMP blocks ---------------------------------------------------

PrefetchedBlock::PrefetchedBlock(HGLOBAL block, int32_t width, int32_t height, int32_t reduction)
    : block_(block), bytes_(block != nullptr ? GlobalSize(block) : 0), width_(width), height_(height),
      reduction_(reduction) {}

// The block is owned by this object and freed once the last shared holder lets it go.
PrefetchedBlock::~PrefetchedBlock() {
    if (block_ != nullptr) GlobalFree(block_);
}

// For 6000 x 4000 fitted to 800 x 600, the scale is 0.1333 and the shown size 800 x 534; 8 gives
// 750 wide, too small, and 4 gives 1500 x 1000, so 4 is chosen.
int32_t coveringReduction(int32_t width, int32_t height, int32_t fitWidth, int32_t fitHeight) {
    if (fitWidth <= 0 || fitHeight <= 0 || width <= 0 || height <= 0) return 1;
    // The fitted size, the aspect ratio kept (rounded up: never too small).
    const double scale = std::min(static_cast<double>(fitWidth) / width, static_cast<double>(fitHeight) / height);
    // The picture already fits in the frame, so it is read whole.
    if (scale >= 1.0) return 1;
    const auto shownWidth = static_cast<int64_t>(std::ceil(width * scale));
    const auto shownHeight = static_cast<int64_t>(std::ceil(height * scale));
    // The largest reduction is tried first; sizes are rounded up the way a reduced read would be.
    for (const int32_t reduction : {8, 4, 2}) {
        if ((width + reduction - 1) / reduction >= shownWidth && (height + reduction - 1) / reduction >= shownHeight)
            return reduction;
    }
    return 1;
}

namespace {

struct Header {
    int32_t format = 0, width = 0, height = 0;
};

// The format and size of a picture file; false when the core reads neither.
bool inquire(const std::string &path, Header &header) {
    // A format of 0 or a non-zero status means the core does not know the file.
    int32_t status = 0;
    header.format = CmiInquireFileFormat(path.c_str(), nullptr, 0, &status);
    if (header.format == 0 || status != 0) return false;
    // The attributes carry the addresses of the header's fields, passed as integers.
    CmiAttribute values[] = {{"xDimension", reinterpret_cast<intptr_t>(&header.width)},
                             {"yDimension", reinterpret_cast<intptr_t>(&header.height)}};
    CmiInquireValues(path.c_str(), 1, 0, header.format, values, 2, &status);
    return status == 0 && header.width > 0 && header.height > 0;
}

}  // namespace

// Only JPEGs are read reduced; every other format is read at reduction 1.
PrefetchDecoder pictureBlockDecoder(int32_t fitWidth, int32_t fitHeight) {
    const auto reductionOf = [fitWidth, fitHeight](const Header &header) {
        return header.format == CMI_FORMAT_JPEG ? coveringReduction(header.width, header.height, fitWidth, fitHeight)
                                                : 1;
    };
    PrefetchDecoder decoder;
    decoder.decode = [reductionOf](const std::string &path) -> std::shared_ptr<const Prefetched> {
        Header header;
        if (!inquire(path, header)) return nullptr;
        const int32_t reduction = reductionOf(header);
        const CmiAttribute options[] = {{"scaleDenominator", reduction}, {"repository", CMI_REPOSITORY_MEMORY}};
        int32_t status = 0;
        HGLOBAL bitmap = nullptr;
        // Success needs exactly one picture read and a non-null bitmap.
        if (CmiReadAndParse(path.c_str(), &bitmap, 1, header.format, 0, options, 2, &status) != 1 ||
            bitmap == nullptr)
            return nullptr;
        int32_t size = 0;
        // Only the repository option goes to the export; the scale option applied to the read
        // alone.
        HGLOBAL file = CmiGenerateAndExportHandle(&bitmap, 1, CMI_FORMAT_BMP, &size, options + 1, 1, &status);
        // The parsed bitmap is no longer needed once its BMP form exists, so it is freed on both
        // paths.
        GlobalFree(bitmap);
        if (file == nullptr) return nullptr;
        // The full, unreduced size is stored, with the reduction beside it.
        return std::make_shared<PrefetchedBlock>(file, header.width, header.height, reduction);
    };
    // 0 for a file the core cannot inquire, so work() decodes it without a check in advance.
    decoder.estimate = [reductionOf](const std::string &path) -> size_t {
        Header header;
        if (!inquire(path, header)) return 0;
        const int32_t reduction = reductionOf(header);
        // 1500 x 1000 gives rows of 4500 bytes and 4,500,054 in all; a width of 1001 gives 3003
        // bytes, padded to 3004.
        const size_t width = static_cast<size_t>((header.width + reduction - 1) / reduction);
        const size_t height = static_cast<size_t>((header.height + reduction - 1) / reduction);
        // A 24-bit row padded to 4 bytes, and the file's headers.
        return ((width * 3 + 3) & ~size_t{3}) * height + 54;
    };
    return decoder;
}

}  // namespace orvo::cli
