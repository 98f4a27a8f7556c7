// Photo CD fixtures: packs, overview and information files (see
// pcd_writer.h).
#include "platform/pcd/pcd_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "platform/pcd/pcd_format.h"
#include "platform/pcd/residuals.h"

namespace orvo::pcd {
namespace {

// Packs bits most significant first into a byte vector it borrows; `used_` is the bit position
// inside the last byte, and a fresh zero byte is appended only when a bit lands at position 0.
// Several writers on one vector would interleave wrongly, so codeLevel uses one for all packets of
// a stream.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t> &out) : out_(out) {}
    // Writes the low `count` bits of `value`, highest first. For example, put(0b101, 3) on an
    // empty vector pushes one byte, sets it to 0xA0 and leaves `used_` at 3. Bits above `count`
    // are ignored.
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used_ == 0) out_.push_back(0);
            if ((value >> i) & 1) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
            used_ = (used_ + 1) & 7;
        }
    }
    // Counts the bits written so far, not the bytes: with 2 bytes and `used_` 3, that is 16 - (8 -
    // 3) = 11. When `used_` is 0 every byte is full.
    size_t bitPosition() const { return out_.size() * 8 - (used_ == 0 ? 0 : 8 - used_); }

private:
    std::vector<uint8_t> &out_;
    int used_ = 0;  // bits used in the last byte
};

// Code lengths of a Huffman tree over `weights`, by repeated merging of
// the two lightest.
std::vector<int> huffmanLengths(const std::vector<uint64_t> &weights) {
    // Leaves are nodes 0..n-1 in the order of `weights`, so a leaf's index is its symbol index;
    // merged nodes are appended after them, and `left` < 0 marks a leaf.
    struct Node {
        uint64_t weight;
        int left, right;
    };
    std::vector<Node> nodes;
    std::vector<int> live;
    for (size_t i = 0; i < weights.size(); ++i) {
        nodes.push_back({weights[i], -1, -1});
        live.push_back(static_cast<int>(i));
    }
    // Each pass sorts heaviest first, ties with the larger index first, so the two lightest (the
    // older on ties) sit at the back and are merged. Ties are therefore broken the same way on
    // every run. At least one weight is needed for `live.front()` below; buildCodes always
    // supplies the reserved one.
    while (live.size() > 1) {
        std::sort(live.begin(), live.end(), [&](int a, int b) {
            return nodes[a].weight != nodes[b].weight ? nodes[a].weight > nodes[b].weight : a > b;
        });
        const int a = live.back();
        live.pop_back();
        const int b = live.back();
        live.pop_back();
        nodes.push_back({nodes[a].weight + nodes[b].weight, a, b});
        live.push_back(static_cast<int>(nodes.size() - 1));
    }
    std::vector<int> lengths(weights.size(), 0);
    // Walks the finished tree from the root with an explicit stack, carrying depth. A leaf's depth
    // is its code length, and a lone leaf at depth 0 is given length 1 so it still has a code.
    std::vector<std::pair<int, int>> stack{{live.front(), 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (nodes[node].left < 0) {
            lengths[node] = std::max(depth, 1);
        } else {
            stack.push_back({nodes[node].left, depth + 1});
            stack.push_back({nodes[node].right, depth + 1});
        }
    }
    return lengths;
}

// `bytes` can be longer than `sectors` blocks, because codeLevel pads past the closing sync.
// writeImagePack places 16Base by `sectors`, not by the size of `bytes`.
struct LevelStream {
    std::vector<uint8_t> bytes;  // tables then packets, padded to whole sectors
    size_t sectors = 0;          // sectors a reader takes (residualStreamBytes)
};

// Clamped to the int8 range: target 250 against predicted 10 gives 240, which is stored as 127.
// The remaining error then stays in `predicted`.
int8_t residual(int target, int predicted) {
    return static_cast<int8_t>(std::clamp(target - predicted, -128, 127));
}

// Adds the residual the way a decoder would, saturating at 0 and 255, so `predicted` ends up equal
// to the decoded level rather than the target.
void applyResidual(uint8_t &sample, int8_t delta) { sample = static_cast<uint8_t>(std::clamp(sample + delta, 0, 255)); }

// Residuals of `target` against `predicted` (which becomes what a reader
// decodes) coded as one stream; `chroma` adds the chroma planes under
// tables of their own.
LevelStream codeLevel(const YccPlanes &target, YccPlanes &predicted, bool chroma) {
    const int width = target.width;
    const int height = target.height;
    // `packetPlane` is the 2-bit plane number written in each packet header: 0 for luminance, 2
    // and 3 for the chroma planes. Chroma planes are half width and half height.
    struct Plane {
        const std::vector<uint8_t> *target;
        std::vector<uint8_t> *predicted;
        int width, height, packetPlane;
        std::vector<int8_t> deltas;
    };
    std::vector<Plane> planes{{&target.luma, &predicted.luma, width, height, 0, {}}};
    if (chroma) {
        planes.push_back({&target.chroma1, &predicted.chroma1, width / 2, height / 2, 2, {}});
        planes.push_back({&target.chroma2, &predicted.chroma2, width / 2, height / 2, 3, {}});
    }
    std::vector<std::vector<HuffmanCode>> codes;
    std::vector<uint8_t> out;
    // For each plane in turn, computes the residuals, updates `predicted` in place and counts each
    // value. It then builds that plane's code and appends its table, so every table precedes every
    // packet. Luminance comes first, then chroma1, then chroma2.
    for (Plane &plane : planes) {
        std::array<uint64_t, 256> counts{};
        plane.deltas.resize(plane.target->size());
        for (size_t i = 0; i < plane.deltas.size(); ++i) {
            plane.deltas[i] = residual((*plane.target)[i], (*plane.predicted)[i]);
            applyResidual((*plane.predicted)[i], plane.deltas[i]);
            // Shifts the residual range -128..127 onto indices 0..255, the layout buildCodes
            // expects.
            ++counts[static_cast<size_t>(plane.deltas[i] + 128)];
        }
        codes.push_back(buildCodes(counts));
        const std::vector<uint8_t> table = serializeTable(codes.back());
        out.insert(out.end(), table.begin(), table.end());
    }
    // Code of each residual by its value.
    std::vector<std::array<HuffmanCode, 256>> byDelta(planes.size());
    // Entries for residual values that never occurred stay default-constructed. They are never
    // read, because every residual written was counted and so has a code.
    for (size_t p = 0; p < planes.size(); ++p)
        for (const HuffmanCode &code : codes[p]) byDelta[p][static_cast<uint8_t>(code.delta + 128)] = code;

    BitWriter bits(out);
    // One packet covers one row: the sync, the 2-bit plane, the 13-bit row number, a zero bit,
    // then the codes of every residual of `sourceRow`. Codes are kept left-aligned in 16 bits, so
    // a length-3 code 0xA000 is written as 0b101.
    const auto packet = [&](size_t p, int row, int sourceRow) {
        bits.put(kSync, kSyncBits);
        bits.put(static_cast<uint32_t>(planes[p].packetPlane), 2);
        bits.put(static_cast<uint32_t>(row), 13);
        bits.put(0, 1);
        const int8_t *deltas = planes[p].deltas.data() + static_cast<size_t>(sourceRow) * planes[p].width;
        for (int x = 0; x < planes[p].width; ++x) {
            const HuffmanCode &code = byDelta[p][static_cast<uint8_t>(deltas[x] + 128)];
            bits.put(code.code >> (16 - code.length), code.length);
        }
    };
    // Follows the stored row order: two luminance rows, then one row of each chroma plane tagged
    // with the even luminance row number. 16Base is 2048 rows high, which fits the 13-bit field.
    for (int pair = 0; pair < height / 2; ++pair) {
        packet(0, 2 * pair, 2 * pair);
        packet(0, 2 * pair + 1, 2 * pair + 1);
        for (size_t p = 1; p < planes.size(); ++p) packet(p, 2 * pair, pair);
    }
    const size_t closing = bits.bitPosition();  // where the closing sync starts
    // The closing header is an ordinary one for plane 0 with row = height, one past the last row.
    // Its position sets how many sectors a reader takes.
    bits.put(kSync, kSyncBits);
    bits.put(0, 2);
    bits.put(static_cast<uint32_t>(height), 13);
    bits.put(0, 1);
    LevelStream stream;
    // Rounds the reader's byte count up to whole sectors; a count of 2049 bytes, for example,
    // gives 2 sectors.
    stream.sectors = (residualStreamBytes(closing) + kSectorSize - 1) / kSectorSize;
    // Grows the buffer to at least one byte past the written bits and to at least `sectors` full
    // sectors, then pads to a whole sector with zeros.
    out.resize(std::max(out.size() + 1, stream.sectors * kSectorSize), 0);
    out.resize((out.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
    stream.bytes = std::move(out);
    return stream;
}

// Lays the planes out as a pack stores a level: per pair of rows, 2 × width luminance bytes, then
// width/2 bytes of chroma1, then width/2 of chroma2. For Base/16 (192 × 128) that is 64 pairs of
// 576 bytes, 36864 bytes or 18 sectors. The caller must have sized `pack` to hold them at
// `offset`.
void putStoredLevel(std::vector<uint8_t> &pack, size_t offset, const YccPlanes &planes) {
    uint8_t *out = pack.data() + offset;
    const size_t width = static_cast<size_t>(planes.width);
    const size_t half = width / 2;
    for (int pair = 0; pair < planes.height / 2; ++pair) {
        std::memcpy(out, planes.luma.data() + 2 * pair * width, 2 * width);
        out += 2 * width;
        std::memcpy(out, planes.chroma1.data() + pair * half, half);
        out += half;
        std::memcpy(out, planes.chroma2.data() + pair * half, half);
        out += half;
    }
}

// Checks both the declared size and every buffer length, so putStoredLevel and codeLevel never
// index past a plane.
bool hasLevelSize(const YccPlanes &planes, int level) {
    const size_t width = static_cast<size_t>(levelWidth(level));
    const size_t height = static_cast<size_t>(levelHeight(level));
    return planes.width == levelWidth(level) && planes.height == levelHeight(level) &&
           planes.luma.size() == width * height && planes.chroma1.size() == width * height / 4 &&
           planes.chroma2.size() == width * height / 4;
}

}  // namespace

// Returns left-aligned canonical codes for the residuals that occur. Each code carries its length
// and its residual value (index - 128).
std::vector<HuffmanCode> buildCodes(std::span<const uint64_t, 256> counts) {
    // Symbols: the residuals that occur, then one reserved symbol that
    // takes the all-ones code and is never written.
    std::vector<int> symbols;
    std::vector<uint64_t> weights;
    for (int i = 0; i < 256; ++i) {
        if (counts[i] == 0) continue;
        symbols.push_back(i);
        weights.push_back(counts[i]);
    }
    // The reserved symbol goes last, with weight 0, so it is the lightest leaf and is pushed deep
    // into the tree.
    const size_t reserved = symbols.size();
    symbols.push_back(-1);
    weights.push_back(0);
    std::vector<int> lengths = huffmanLengths(weights);
    // Flatten the weights until no code is longer than 16 bits.
    while (*std::max_element(lengths.begin(), lengths.end()) > 16) {
        // Halving plus one keeps every real weight at least 1 and narrows the spread between
        // weights, which makes the tree shallower. The reserved weight is reset to 0 after each
        // pass.
        for (uint64_t &weight : weights) weight = weight / 2 + 1;
        weights[reserved] = 0;
        lengths = huffmanLengths(weights);
    }
    // The reserved symbol must hold one of the longest codes.
    const auto longest = std::max_element(lengths.begin(), lengths.end());
    // Swapping lengths keeps the same set of lengths, so the lengths still describe a full tree.
    // The reserved symbol now holds a longest code.
    std::swap(*longest, lengths[reserved]);
    std::vector<size_t> order(symbols.size());
    std::iota(order.begin(), order.end(), 0);
    // Orders by length, puts the reserved symbol after the others of its length, then orders by
    // residual. The reserved symbol therefore gets the last canonical code, which in a full tree
    // is all ones.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (lengths[a] != lengths[b]) return lengths[a] < lengths[b];
        if ((a == reserved) != (b == reserved)) return b == reserved;
        return symbols[a] < symbols[b];
    });
    std::vector<HuffmanCode> codes;
    // The canonical assignment: the code increments by one per symbol and shifts left whenever the
    // length grows. Lengths 1, 2, 2 give 0, 10, 11; the reserved 11 is skipped, not emitted.
    uint32_t code = 0;
    int length = lengths[order.front()];
    for (size_t index : order) {
        code <<= lengths[index] - length;
        length = lengths[index];
        if (index != reserved)
            codes.push_back({static_cast<uint8_t>(length), static_cast<uint16_t>(code << (16 - length)),
                             static_cast<int8_t>(symbols[index] - 128)});
        ++code;
    }
    return codes;
}

YccPlanes planesFromRgb(const uint8_t *rgb, int width, int height, int level) {
    const int outWidth = levelWidth(level);
    const int outHeight = levelHeight(level);
    YccPlanes planes;
    planes.width = outWidth;
    planes.height = outHeight;
    planes.luma.resize(static_cast<size_t>(outWidth) * outHeight);
    std::vector<uint8_t> c1(planes.luma.size()), c2(planes.luma.size());
    // Sample centres mapped onto the source, clamped at its edges.
    std::vector<int> x0(static_cast<size_t>(outWidth)), x1(x0.size()), fx(x0.size());
    for (int x = 0; x < outWidth; ++x) {
        // Maps output sample centres onto the source. Width 300 to 192 gives, for x = 0, 0.5 × 300
        // / 192 - 0.5 = 0.28125, so x0 = 0, x1 = 1 and fx = 72 (0.28125 × 256).
        const double at = std::clamp((x + 0.5) * width / outWidth - 0.5, 0.0, width - 1.0);
        x0[static_cast<size_t>(x)] = static_cast<int>(at);
        x1[static_cast<size_t>(x)] = std::min(x0[static_cast<size_t>(x)] + 1, width - 1);
        fx[static_cast<size_t>(x)] = static_cast<int>((at - x0[static_cast<size_t>(x)]) * 256);
    }
    for (int y = 0; y < outHeight; ++y) {
        const double at = std::clamp((y + 0.5) * height / outHeight - 0.5, 0.0, height - 1.0);
        const int y0 = static_cast<int>(at);
        const int y1 = std::min(y0 + 1, height - 1);
        const int fy = static_cast<int>((at - y0) * 256);
        const uint8_t *top = rgb + static_cast<size_t>(y0) * width * 3;
        const uint8_t *bottom = rgb + static_cast<size_t>(y1) * width * 3;
        for (int x = 0; x < outWidth; ++x) {
            const size_t a = static_cast<size_t>(x0[static_cast<size_t>(x)]) * 3;
            const size_t b = static_cast<size_t>(x1[static_cast<size_t>(x)]) * 3;
            const int wx = fx[static_cast<size_t>(x)];
            uint8_t sample[3];
            for (int c = 0; c < 3; ++c) {
                // The weights are 8-bit fractions. `upper` and `lower` reach at most 255 × 256,
                // the blend at most 255 × 65536, which fits an int; adding 32768 rounds before the
                // shift by 16.
                const int upper = top[a + c] * (256 - wx) + top[b + c] * wx;
                const int lower = bottom[a + c] * (256 - wx) + bottom[b + c] * wx;
                sample[c] = static_cast<uint8_t>((upper * (256 - fy) + lower * fy + 32768) >> 16);
            }
            const size_t i = static_cast<size_t>(y) * outWidth + x;
            rgbToYcc(sample[0], sample[1], sample[2], &planes.luma[i], &c1[i], &c2[i]);
        }
    }
    // Chroma is first computed at full size, then reduced into quarter-size planes, as the stored
    // 4:2:0 layout needs.
    planes.chroma1.resize(planes.luma.size() / 4);
    planes.chroma2.resize(planes.luma.size() / 4);
    reduce(c1.data(), outWidth, outHeight, planes.chroma1.data());
    reduce(c2.data(), outWidth, outHeight, planes.chroma2.data());
    return planes;
}

std::vector<uint8_t> writeImagePack(const YccPlanes &top, int level, int orientation) {
    // Only Base, 4Base and 16Base tops are accepted, and they must have exactly that level's size;
    // anything else gives an empty vector.
    if (level < kBase || level > k16Base || !hasLevelSize(top, level)) return {};
    // The pyramid down to Base/16.
    std::vector<YccPlanes> levels(static_cast<size_t>(level) + 1);
    levels[static_cast<size_t>(level)] = top;
    for (int below = level - 1; below >= kBase16; --below)
        levels[static_cast<size_t>(below)] = reduceLevel(levels[static_cast<size_t>(below) + 1]);

    // The pack starts as 388 zeroed sectors, the offset where the 4Base tables start. The first
    // sector is filled with 0xFF, the signature goes at 0x800 and the orientation in the low two
    // bits of 0xE02.
    std::vector<uint8_t> pack(k4BaseSector * kSectorSize, 0);
    std::memset(pack.data(), 0xFF, kSectorSize);
    std::memcpy(pack.data() + kPackSignatureOffset, kPackSignature, std::strlen(kPackSignature));
    pack[kOrientationOffset] = static_cast<uint8_t>(orientation & 3);
    // Stores Base/16, Base/4 and Base at sectors 4, 23 and 96. Base is 768 × 512 × 1.5 = 589824
    // bytes, 288 sectors, so it ends at sector 384.
    for (int stored = kBase16; stored <= kBase; ++stored)
        putStoredLevel(pack, kStoredLevelSector[stored] * kSectorSize, levels[static_cast<size_t>(stored)]);
    if (level == kBase) {
        // Base ends at sector 384; one spare sector follows, as in packs
        // of other writers.
        pack.resize(kStoredLevelSector[kBase] * kSectorSize + storedLevelBytes(kBase) + kSectorSize);
        return pack;
    }
    // Prediction starts from the interpolation of the stored Base. codeLevel turns `predicted`
    // into the decoded 4Base, so 16Base is predicted from that decoded result, as a reader does.
    // 4Base codes luminance only; its chroma stays interpolated.
    YccPlanes predicted = upsampleLevel(levels[kBase]);
    LevelStream fourBase = codeLevel(levels[k4Base], predicted, false);
    pack.insert(pack.end(), fourBase.bytes.begin(), fourBase.bytes.end());
    if (level == k4Base) return pack;
    // 16Base begins 12 sectors after the last sector a reader takes for 4Base. The resize moves
    // the end of the pack there, padding with zeros.
    pack.resize((k4BaseSector + fourBase.sectors + k16BaseGapSectors) * kSectorSize, 0);
    predicted = upsampleLevel(predicted);
    LevelStream sixteenBase = codeLevel(levels[k16Base], predicted, true);
    pack.insert(pack.end(), sixteenBase.bytes.begin(), sixteenBase.bytes.end());
    return pack;
}

std::vector<uint8_t> writeOverview(std::span<const YccPlanes> thumbnails) {
    // Thumbnail i lives at sector 5 + 18i. The count is written big-endian in bytes 10 and 11.
    std::vector<uint8_t> file((kOverviewFirstSector + thumbnails.size() * kThumbnailSectors) * kSectorSize, 0);
    std::memcpy(file.data(), kOverviewSignature, std::strlen(kOverviewSignature));
    file[kOverviewCountOffset] = static_cast<uint8_t>(thumbnails.size() >> 8);
    file[kOverviewCountOffset + 1] = static_cast<uint8_t>(thumbnails.size() & 0xFF);
    for (size_t i = 0; i < thumbnails.size(); ++i) {
        // A single thumbnail of the wrong size makes the whole result empty, even after earlier
        // ones were copied.
        if (!hasLevelSize(thumbnails[i], kBase16)) return {};
        putStoredLevel(file, (kOverviewFirstSector + i * kThumbnailSectors) * kSectorSize, thumbnails[i]);
    }
    return file;
}

// Everything not set here, including the creation and modification times, stays zero.
std::vector<uint8_t> writeInformation(const std::string &serial, uint32_t imageCount) {
    std::vector<uint8_t> file(kSectorSize, 0);
    std::memcpy(file.data(), kInfoSignature, std::strlen(kInfoSignature));
    file[8] = 1;  // version 1.0
    // The serial is space-padded to 12 characters and cut at 12.
    std::memset(file.data() + kInfoSerialOffset, ' ', kInfoSerialLength);
    std::memcpy(file.data() + kInfoSerialOffset, serial.data(), std::min(serial.size(), kInfoSerialLength));
    // The count is capped at 0xFFFF because only two big-endian bytes at offset 30 hold it.
    const uint32_t count = std::min<uint32_t>(imageCount, 0xFFFF);
    file[kInfoCountOffset] = static_cast<uint8_t>(count >> 8);
    file[kInfoCountOffset + 1] = static_cast<uint8_t>(count & 0xFF);
    return file;
}

}  // namespace orvo::pcd
