// Synthetic full-colour pictures for the benchmarks of the operators: a
// smooth picture with some noise, so that no kernel or window sees constant
// rows.
#pragma once

#include <cstdint>
#include <random>

#include "core/data/codes.h"
#include "core/data/object.h"
#include "core/process/planes.h"

namespace orvo::bench {

// Sample (x, y) of band `band` with `noise` added.
inline uint8_t sampleAt(int64_t x, int64_t y, int64_t band, uint32_t noise) {
    return static_cast<uint8_t>((x * (band + 1) / 7 + y / 5 + noise) & 255);
}

// A three-band w x h image in work space; with `fill` its samples are the
// picture, with `noise` (a mask) of random variation.
inline DataObject *picture(Environment *env, int64_t w, int64_t h, bool fill, uint32_t noise) {
    const CmiAttribute list[] = {{"xDimension", static_cast<intptr_t>(w)},
                                 {"yDimension", static_cast<intptr_t>(h)},
                                 {"bDimension", 3},
                                 {"repository", code::kWorkSpace}};
    DataObject *object = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    Planes planes;
    planes.open(env, object, true);
    if (fill) {
        std::mt19937 random(1);
        for (int64_t b = 0; b < 3; ++b) {
            for (int64_t y = 0; y < h; ++y) {
                uint8_t *row = planes.row(b, y);
                for (int64_t x = 0; x < w; ++x) row[x] = sampleAt(x, y, b, random() & noise);
            }
        }
    }
    planes.close();
    return object;
}

}  // namespace orvo::bench
