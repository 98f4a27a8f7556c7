// The code tables of ITU-T T.4 (run lengths, tables 2 and 3; two-dimensional
// modes, table 4) as written in the standard, and the lookup tables derived
// from them at compile time: two-level decoding tables indexed by the next
// bits of the stream, and per-run encoding tables.
//
// Decoding tables: the first level is indexed by the next `kFirstBits` bits;
// codes no longer than that resolve there, replicated over every index they
// prefix.  A first-level entry of kind Sub points at a second-level block of
// 2^kSecondBits entries indexed by the bits that follow.  Patterns that no
// code matches are Invalid, so every index of every table is defined.
// Building the tables checks that the codes are prefix-free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvo::fax {

struct CodeText {
    const char *bits;  // the code as the standard writes it, first bit first
    uint16_t value;    // run length, or mode
};

// Terminating codes, runs 0 to 63 (T.4 table 2).
inline constexpr CodeText kWhiteTerminating[] = {
    {"00110101", 0},  {"000111", 1},    {"0111", 2},      {"1000", 3},      {"1011", 4},      {"1100", 5},
    {"1110", 6},      {"1111", 7},      {"10011", 8},     {"10100", 9},     {"00111", 10},    {"01000", 11},
    {"001000", 12},   {"000011", 13},   {"110100", 14},   {"110101", 15},   {"101010", 16},   {"101011", 17},
    {"0100111", 18},  {"0001100", 19},  {"0001000", 20},  {"0010111", 21},  {"0000011", 22},  {"0000100", 23},
    {"0101000", 24},  {"0101011", 25},  {"0010011", 26},  {"0100100", 27},  {"0011000", 28},  {"00000010", 29},
    {"00000011", 30}, {"00011010", 31}, {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35},
    {"00010101", 36}, {"00010110", 37}, {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41},
    {"00101011", 42}, {"00101100", 43}, {"00101101", 44}, {"00000100", 45}, {"00000101", 46}, {"00001010", 47},
    {"00001011", 48}, {"01010010", 49}, {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53},
    {"00100101", 54}, {"01011000", 55}, {"01011001", 56}, {"01011010", 57}, {"01011011", 58}, {"01001010", 59},
    {"01001011", 60}, {"00110010", 61}, {"00110011", 62}, {"00110100", 63},
};
inline constexpr CodeText kBlackTerminating[] = {
    {"0000110111", 0},    {"010", 1},           {"11", 2},            {"10", 3},            {"011", 4},
    {"0011", 5},          {"0010", 6},          {"00011", 7},         {"000101", 8},        {"000100", 9},
    {"0000100", 10},      {"0000101", 11},      {"0000111", 12},      {"00000100", 13},     {"00000111", 14},
    {"000011000", 15},    {"0000010111", 16},   {"0000011000", 17},   {"0000001000", 18},   {"00001100111", 19},
    {"00001101000", 20},  {"00001101100", 21},  {"00000110111", 22},  {"00000101000", 23},  {"00000010111", 24},
    {"00000011000", 25},  {"000011001010", 26}, {"000011001011", 27}, {"000011001100", 28}, {"000011001101", 29},
    {"000001101000", 30}, {"000001101001", 31}, {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34},
    {"000011010011", 35}, {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43}, {"000001010100", 44},
    {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47}, {"000001100100", 48}, {"000001100101", 49},
    {"000001010010", 50}, {"000001010011", 51}, {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54},
    {"000000100111", 55}, {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
};

// Make-up codes, runs 64 to 1728 (T.4 table 3).
inline constexpr CodeText kWhiteMakeUp[] = {
    {"11011", 64},      {"10010", 128},     {"010111", 192},    {"0110111", 256},   {"00110110", 320},
    {"00110111", 384},  {"01100100", 448},  {"01100101", 512},  {"01101000", 576},  {"01100111", 640},
    {"011001100", 704}, {"011001101", 768}, {"011010010", 832}, {"011010011", 896}, {"011010100", 960},
    {"011010101", 1024}, {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600},
    {"011000", 1664},   {"010011011", 1728},
};
inline constexpr CodeText kBlackMakeUp[] = {
    {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},  {"000001011011", 256},
    {"000000110011", 320},  {"000000110100", 384},  {"000000110101", 448},  {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Extended make-up codes, runs 1792 to 2560, the same for both colours
// (T.4 table 3, last part).
inline constexpr CodeText kExtendedMakeUp[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

inline constexpr const char *kEndOfLine = "000000000001";

// Two-dimensional modes (T.4 table 4).  The vertical modes are numbered by
// a1 - b1 + 3, so V0 is 3.
enum Mode : uint8_t { kVL3, kVL2, kVL1, kV0, kVR1, kVR2, kVR3, kPass, kHorizontal, kExtension };
inline constexpr CodeText kModes[] = {
    {"0000010", kVL3}, {"000010", kVL2}, {"010", kVL1},  {"1", kV0},          {"011", kVR1},
    {"000011", kVR2},  {"0000011", kVR3}, {"0001", kPass}, {"001", kHorizontal}, {"0000001", kExtension},
};

constexpr int codeLength(const char *bits) {
    int n = 0;
    while (bits[n] != '\0') ++n;
    return n;
}
constexpr uint32_t codeValue(const char *bits) {
    uint32_t v = 0;
    for (int i = 0; bits[i] != '\0'; ++i) v = v << 1 | static_cast<uint32_t>(bits[i] == '1');
    return v;
}

// --- Decoding tables ---------------------------------------------------------

enum Kind : uint8_t {
    kInvalid,      // no code starts with these bits
    kTerminating,  // a run of `value`, ending the run
    kMakeUp,       // `value` to add, a terminating code follows
    kEol,          // the end-of-line code
    kModeCode,     // a two-dimensional mode `value`
    kSub,          // second-level block at `value`
};

struct Entry {
    uint16_t value;
    uint8_t bits;  // code length, both levels counted
    uint8_t kind;
};

template <int First, int Second, size_t Blocks>
struct DecodeTable {
    static constexpr int kFirstBits = First;
    static constexpr int kSecondBits = Second;
    std::array<Entry, (size_t{1} << First) + Blocks * (size_t{1} << Second)> entries{};
    size_t blocks = 0;  // second-level blocks in use
    bool conflict = false;

    constexpr void add(const char *text, uint16_t value, Kind kind) {
        const int length = codeLength(text);
        const uint32_t code = codeValue(text);
        if (length > First + Second) {
            conflict = true;
            return;
        }
        if (length <= First) {
            const uint32_t first = code << (First - length), count = 1u << (First - length);
            for (uint32_t i = first; i < first + count; ++i) put(entries[i], value, length, kind);
            return;
        }
        const uint32_t prefix = code >> (length - First);
        Entry &head = entries[prefix];
        if (head.kind != kSub) {
            if (head.kind != kInvalid || blocks == Blocks) {
                conflict = true;
                return;
            }
            head = {static_cast<uint16_t>((size_t{1} << First) + blocks * (size_t{1} << Second)), 0, kSub};
            ++blocks;
        }
        const int rest = length - First;
        const uint32_t low = code & ((1u << rest) - 1);
        const uint32_t first = head.value + (low << (Second - rest)), count = 1u << (Second - rest);
        for (uint32_t i = first; i < first + count; ++i) put(entries[i], value, length, kind);
    }
    constexpr void put(Entry &e, uint16_t value, int length, Kind kind) {
        if (e.kind != kInvalid) conflict = true;
        e = {value, static_cast<uint8_t>(length), kind};
    }
};

template <size_t N>
constexpr void addAll(auto &table, const CodeText (&codes)[N], Kind kind) {
    for (const CodeText &c : codes) table.add(c.bits, c.value, kind);
}

// White codes are at most 9 bits but for the extended make-up codes and EOL,
// which all start with seven 0 bits; black codes of more than 8 bits all
// start with four.
using WhiteTable = DecodeTable<9, 3, 4>;
using BlackTable = DecodeTable<8, 5, 16>;
using ModeTable = DecodeTable<7, 5, 1>;

constexpr WhiteTable makeWhiteTable() {
    WhiteTable t;
    addAll(t, kWhiteTerminating, kTerminating);
    addAll(t, kWhiteMakeUp, kMakeUp);
    addAll(t, kExtendedMakeUp, kMakeUp);
    t.add(kEndOfLine, 0, kEol);
    return t;
}
constexpr BlackTable makeBlackTable() {
    BlackTable t;
    addAll(t, kBlackTerminating, kTerminating);
    addAll(t, kBlackMakeUp, kMakeUp);
    addAll(t, kExtendedMakeUp, kMakeUp);
    t.add(kEndOfLine, 0, kEol);
    return t;
}
constexpr ModeTable makeModeTable() {
    ModeTable t;
    for (const CodeText &c : kModes) {
        // The extension code is the prefix 0000001 of longer codes; it is
        // decoded as such and refused by the decoder.
        t.add(c.bits, c.value, kModeCode);
    }
    // The EOL code shares its first seven bits with nothing else.
    t.add(kEndOfLine, 0, kEol);
    return t;
}

inline constexpr WhiteTable kWhiteDecode = makeWhiteTable();
inline constexpr BlackTable kBlackDecode = makeBlackTable();
inline constexpr ModeTable kModeDecode = makeModeTable();
static_assert(!kWhiteDecode.conflict && !kBlackDecode.conflict && !kModeDecode.conflict,
              "fax code tables must be prefix-free and fit their decoding tables");

// --- Encoding tables ---------------------------------------------------------

struct Code {
    uint16_t bits;    // right-aligned code
    uint8_t length;
};

// For each colour: terminating codes 0..63 at [0, 64), make-up codes for
// 64 x m (m = 1..40) at [63 + m].
struct RunCodes {
    std::array<Code, 104> white{}, black{};
};

constexpr RunCodes makeRunCodes() {
    RunCodes r;
    for (const CodeText &c : kWhiteTerminating) r.white[c.value] = {static_cast<uint16_t>(codeValue(c.bits)), uint8_t(codeLength(c.bits))};
    for (const CodeText &c : kBlackTerminating) r.black[c.value] = {static_cast<uint16_t>(codeValue(c.bits)), uint8_t(codeLength(c.bits))};
    for (const CodeText &c : kWhiteMakeUp) r.white[63 + c.value / 64] = {static_cast<uint16_t>(codeValue(c.bits)), uint8_t(codeLength(c.bits))};
    for (const CodeText &c : kBlackMakeUp) r.black[63 + c.value / 64] = {static_cast<uint16_t>(codeValue(c.bits)), uint8_t(codeLength(c.bits))};
    for (const CodeText &c : kExtendedMakeUp) {
        const Code code{static_cast<uint16_t>(codeValue(c.bits)), uint8_t(codeLength(c.bits))};
        r.white[63 + c.value / 64] = code;
        r.black[63 + c.value / 64] = code;
    }
    return r;
}
inline constexpr RunCodes kRunCodes = makeRunCodes();

constexpr std::array<Code, 10> makeModeCodes() {
    std::array<Code, 10> m{};
    for (const CodeText &c : kModes) m[c.value] = {static_cast<uint16_t>(codeValue(c.bits)), uint8_t(codeLength(c.bits))};
    return m;
}
inline constexpr std::array<Code, 10> kModeCodes = makeModeCodes();

}  // namespace orvo::fax
