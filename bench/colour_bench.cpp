// Colour mode conversions of a 4000 x 3000 full-colour bitmap through the
// public interface: grey, bilevel by error diffusion, pattern and
// threshold, and 256 and 16 palette colours by popularity and uniform
// quantization, with and without dithering.  The picture is a smooth
// gradient with a little noise, so that quantizers see many colours and
// dithers have errors to carry.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/pipeline/packed_bitmaps.h"
#include "core/process/colourmode.h"
#include "orvo/orvocore.h"

namespace {

// The picture holds 4000 x 3000 = 12,000,000 pixels, and every benchmark reports that count per
// iteration as its items processed.
constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// Builds a packed 24-bit bitmap in one global block: a 40-byte header, then kHeight rows of blue,
// green and red bytes, each row padded to a multiple of 4 bytes.
HGLOBAL makePicture() {
    // Rounds each row up to a multiple of 4 bytes: 4000 * 3 = 12000, (12000 + 3) / 4 * 4 = 12000,
    // so these rows need no padding.
    const uint32_t row = (static_cast<uint32_t>(kWidth) * 3 + 3) / 4 * 4;
    const size_t size = 40 + static_cast<size_t>(row) * kHeight;
    // GHND zero-fills the block, so header fields left unwritten stay zero, including the high
    // bytes of the plane count and bit count set below.
    HGLOBAL block = GlobalAlloc(GHND, size);
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    auto put32 = [p](size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); };
    put32(0, 40);
    put32(4, kWidth);
    put32(8, kHeight);
    p[12] = 1;
    p[14] = 24;
    // The fixed seed gives every run the same picture, so timings compare across runs.
    uint32_t noise = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t *px = p + 40 + static_cast<size_t>(y) * row;
        for (int32_t x = 0; x < kWidth; ++x) {
            // The unsigned arithmetic wraps modulo 2^32, which keeps this linear congruential step
            // well defined.
            noise = noise * 1103515245u + 12345u;
            // Bits 24 to 27 give 0 to 15, so the jitter runs from -8 to 7.
            const int jitter = static_cast<int>((noise >> 24) & 15) - 8;
            // Clamps to 0..255 so the jitter cannot wrap at the edges: x = 0 with a jitter of -8
            // gives 0, not 248.
            auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            // Horizontal gradient: at x = 2000 this is 2000 * 255 / 4000 = 127 before the jitter.
            px[3 * x] = clamp(x * 255 / kWidth + jitter);
            px[3 * x + 1] = clamp(y * 255 / kHeight + jitter);
            // The jitter is subtracted here, so this channel moves against the other two and a
            // pixel's channels are not all shifted the same way.
            px[3 * x + 2] = clamp((x + y) * 255 / (kWidth + kHeight) - jitter);
        }
    }
    GlobalUnlock(block);
    return block;
}

// The static is built on the first call and kept for the life of the process. All benchmarks share
// this one block and never free it.
HGLOBAL picture() {
    static HGLOBAL block = makePicture();
    return block;
}

// Times one whole conversion per iteration on the shared picture. Freeing the result is part of
// the timed work, and the first failure ends the run with the status text.
template <class Convert>
void run(benchmark::State &state, Convert convert) {
    HGLOBAL image = picture();
    for (auto _ : state) {
        int32_t status = 0;
        HGLOBAL result = convert(image, &status);
        // Only a null result counts as a failure here. The status is read only to report the
        // error.
        if (result == nullptr) {
            state.SkipWithError(OrvoStatusText(status));
            break;
        }
        GlobalFree(result);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_Grey(benchmark::State &state) {
    // nullptr and 0 pass no attribute array.
    run(state, [](HGLOBAL h, int32_t *s) { return CmiModeGrayscale(h, CMI_MODE_RGB, nullptr, 0, s); });
}
void BM_BitmapErrorDiffusion(benchmark::State &state) {
    run(state, [](HGLOBAL h, int32_t *s) {
        return CmiModeBitmap(h, CMI_MODE_RGB, CMI_METHOD_ERROR_DIFFUSION, 0, nullptr, 0, s);
    });
}
void BM_BitmapPattern(benchmark::State &state) {
    run(state, [](HGLOBAL h, int32_t *s) { return CmiModeBitmap(h, CMI_MODE_RGB, CMI_METHOD_PATTERN, 0, nullptr, 0, s); });
}
void BM_BitmapThreshold(benchmark::State &state) {
    run(state,
        [](HGLOBAL h, int32_t *s) { return CmiModeBitmap(h, CMI_MODE_RGB, CMI_METHOD_THRESHOLD, 128, nullptr, 0, s); });
}
void BM_Colours256Popularity(benchmark::State &state) {
    run(state, [](HGLOBAL h, int32_t *s) {
        // The levels 8, 8 and 4 give 8 * 8 * 4 = 256 cells, one for each palette entry.
        return CmiModeIndexedColor256(h, CMI_MODE_RGB, CMI_DITHER_NONE, CMI_QUANTIZE_POPULARITY, 8, 8, 4, nullptr, 0, s);
    });
}
void BM_Colours256PopularityDiffused(benchmark::State &state) {
    run(state, [](HGLOBAL h, int32_t *s) {
        // This differs from the undithered popularity run only in its third argument.
        return CmiModeIndexedColor256(h, CMI_MODE_RGB, CMI_METHOD_ERROR_DIFFUSION, CMI_QUANTIZE_POPULARITY, 8, 8, 4,
                                      nullptr, 0, s);
    });
}
void BM_Colours256Uniform(benchmark::State &state) {
    run(state, [](HGLOBAL h, int32_t *s) {
        return CmiModeIndexedColor256(h, CMI_MODE_RGB, CMI_DITHER_NONE, CMI_QUANTIZE_UNIFORM, 8, 8, 4, nullptr, 0, s);
    });
}
void BM_Colours16PopularityDiffused(benchmark::State &state) {
    run(state, [](HGLOBAL h, int32_t *s) {
        // The levels 2, 4 and 2 give 2 * 4 * 2 = 16 colours.
        return CmiModeIndexedColor16(h, CMI_MODE_RGB, CMI_METHOD_ERROR_DIFFUSION, CMI_QUANTIZE_POPULARITY, 2, 4, 2,
                                     nullptr, 0, s);
    });
}
// The operators alone, on image objects parsed once.
class Operators {
public:
    // Parses the shared bitmap into rgb_ once and creates every output object. It also fills
    // grey_, so the operators that read grey_ start from a real luminance image and not from an
    // empty one.
    Operators() {
        env_ = orvo::openEnvironment();
        auto *bitmap = static_cast<const uint8_t *>(GlobalLock(picture()));
        // The block must stay locked while its bytes are read.
        orvo::dibToImage(env_, bitmap, GlobalSize(picture()), orvo::code::kWorkSpace, &rgb_);
        GlobalUnlock(picture());
        rgb_->put(orvo::Attr::colourSpace, orvo::code::kRGB);
        grey_ = image(1, 8, false);
        bits_ = image(1, 1, true);
        rgbOut_ = image(3, 8, false);
        indices_ = image(1, 8, false);
        // The 256-entry palette gives indices_ a lookup object, which the quantize benchmarks pass
        // to quantizeColours.
        orvo::PaletteData black;
        black.resize(256);
        orvo::writePalette(env_, indices_, black);
        orvo::toLuminance(env_, rgb_, grey_);
    }
    ~Operators() { orvo::closeEnvironment(env_); }
    orvo::Environment *env() const { return env_; }
    // These fields are public so the benchmark lambdas can pass them to the operators.
    orvo::DataObject *rgb_, *grey_, *bits_, *rgbOut_, *indices_;

private:
    // Creates a kWidth by kHeight work-space image with the given band count and precision.
    // boolean chooses the boolean data type over non-negative integers.
    orvo::DataObject *image(int32_t bands, int32_t precision, bool boolean) {
        const CmiAttribute list[] = {
            {"repository", orvo::code::kWorkSpace}, {"xDimension", kWidth}, {"yDimension", kHeight},
            {"bDimension", bands}, {"dataType", boolean ? orvo::code::kBoolean : orvo::code::kNonnegativeInteger},
            {"dataPrecision", precision}};
        return orvo::createObject(env_, "bench", orvo::ObjectClass::GenericImage, nullptr, list);
    }
    orvo::Environment *env_;
};

// The fixture is built on first use, before the timed loop, so parsing and setup are never timed.
Operators &operators() {
    static Operators ops;
    return ops;
}

template <class Operator>
void runOperator(benchmark::State &state, Operator op) {
    Operators &ops = operators();
    for (auto _ : state) {
        // A nonzero return is taken as a status code and stops the benchmark.
        if (int code = op(ops)) {
            state.SkipWithError(OrvoStatusText(code));
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_OpLuminance(benchmark::State &state) {
    runOperator(state, [](Operators &o) { return orvo::toLuminance(o.env(), o.rgb_, o.grey_); });
}
void BM_OpErrorDiffusionBilevel(benchmark::State &state) {
    runOperator(state, [](Operators &o) { return orvo::errorDiffuse(o.env(), o.grey_, o.bits_, nullptr); });
}
void BM_OpErrorDiffusionLevels(benchmark::State &state) {
    orvo::Levels levels;
    // The comma operator sets all three levels to 8, 8 and 4.
    levels.level[0] = levels.level[1] = 8, levels.level[2] = 4;
    runOperator(state, [&](Operators &o) { return orvo::errorDiffuse(o.env(), o.rgb_, o.rgbOut_, &levels); });
}
void BM_OpPattern(benchmark::State &state) {
    runOperator(state, [](Operators &o) { return orvo::orderedDither(o.env(), o.grey_, o.bits_, nullptr); });
}
void BM_OpPopularity256(benchmark::State &state) {
    orvo::Levels levels;
    levels.level[0] = levels.level[1] = 8, levels.level[2] = 4;
    runOperator(state, [&](Operators &o) {
        // The environment is shared by all operator benchmarks, so each quantize benchmark sets
        // its own method on every iteration. That call is part of the timed work.
        orvo::setEnvAttr(o.env(), orvo::EnvAttr::colourQuantization, orvo::kPopularityQuantization);
        return orvo::quantizeColours(o.env(), o.rgb_, o.indices_, o.indices_->lutObject(), levels);
    });
}
void BM_OpUniform256(benchmark::State &state) {
    orvo::Levels levels;
    levels.level[0] = levels.level[1] = 8, levels.level[2] = 4;
    runOperator(state, [&](Operators &o) {
        orvo::setEnvAttr(o.env(), orvo::EnvAttr::colourQuantization, orvo::kUniformQuantization);
        return orvo::quantizeColours(o.env(), o.rgb_, o.indices_, o.indices_->lutObject(), levels);
    });
}

// Benchmarks run in the order they are registered, operators before whole conversions, and all
// report in milliseconds.
BENCHMARK(BM_OpLuminance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpErrorDiffusionBilevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpErrorDiffusionLevels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpPopularity256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpUniform256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapErrorDiffusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colours256Popularity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colours256PopularityDiffused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colours256Uniform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colours16PopularityDiffused)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
