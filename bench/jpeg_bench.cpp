// Baseline JPEG against libjpeg-turbo in one process, on the same pixels
// from memory: encoding a 4000 x 3000 picture at 4:2:0 quality 75 and
// 4:4:4 quality 90 (orvo's quality factors 2 and 5 scale the Annex K
// tables as libjpeg's qualities 75 and 90 do) and its grey version at
// quality 75, and decoding the files orvo made of them.  libjpeg-turbo runs
// through its TurboJPEG interface with its default flags, as cjpeg and djpeg
// do by default (integer transform, smooth upsampling).
//
// The picture is the standard workload's photograph ($BENCH_WORK/photo.ppm
// and grey.pgm, made by ../shared/bench/make-workloads.sh) when present, a
// synthetic one otherwise.  Every case is repeated; the medians are set
// side by side as orvo's time over libjpeg-turbo's, in wall time and in
// processor time of the whole process (the fairer of the two on a busy
// machine; with threads, their sum).  orvo runs on its default threads
// (ORVO_THREADS) and once more on one thread.  ORVO_FORCE_SCALAR=1 times
// orvo's scalar code.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include <turbojpeg.h>
#include <unistd.h>

#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/object.h"
#include "core/data/thread_pool.h"
#include "core/pipeline/dispatch.h"
#include "core/process/planes.h"

namespace {

using namespace orvo;

struct Picture {
    int width = 4000, height = 3000, bands = 3;
    std::vector<uint8_t> interleaved;  // rows of RGB triplets or grey bytes
};

// A binary PPM or PGM with maxval 255, or nothing.
bool readNetpbm(const std::string &path, int bands, Picture *out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    if (!(in >> magic >> width >> height >> maxval) || magic != (bands == 3 ? "P6" : "P5") || maxval != 255 ||
        width < 1 || height < 1) {
        return false;
    }
    in.get();
    out->width = width;
    out->height = height;
    out->bands = bands;
    out->interleaved.resize(static_cast<size_t>(width) * height * bands);
    return static_cast<bool>(in.read(reinterpret_cast<char *>(out->interleaved.data()),
                                     static_cast<std::streamsize>(out->interleaved.size())));
}

Picture loadPicture(int bands) {
    Picture p;
    if (const char *work = std::getenv("BENCH_WORK")) {
        if (readNetpbm(std::string(work) + (bands == 3 ? "/photo.ppm" : "/grey.pgm"), bands, &p)) return p;
    }
    p.bands = bands;
    p.interleaved.resize(static_cast<size_t>(p.width) * p.height * bands);
    uint32_t noise = 12345;
    for (size_t i = 0; i < p.interleaved.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const size_t pixel = i / bands, x = pixel % p.width, y = pixel / p.width;
        p.interleaved[i] = static_cast<uint8_t>((x * (i % bands + 1) / 17 + y / 11 + ((noise >> 24) & 15)) & 255);
    }
    return p;
}

struct Case {
    const char *name;
    int bands;
    int32_t sampling;  // orvo's "samplingFactor"
    int32_t factor;    // orvo's quality factor
    int quality;       // libjpeg's
};

// Everything a case needs, made once: the picture in orvo's planes and
// interleaved, and the file orvo codes from it.
struct Workload {
    Environment *env = nullptr;
    Picture picture;
    DataObject *image = nullptr;
    std::vector<uint8_t> file;
};

std::string scratchFile(const char *name) {
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/orvo-jpeg-bench-" + std::to_string(getpid()) + "-" + name;
}

int orvoEncode(Workload &w, const Case &c, const std::string &path) {
    const CmiAttribute options[] = {{"quarityFactor", c.factor}, {"samplingFactor", c.sampling}};
    return writeImage(w.env, w.image, path.c_str(), code::kFormatJPEG, options);
}

Workload &workload(const Case &c) {
    static Workload colour, grey;
    Workload &w = c.bands == 3 ? colour : grey;
    if (w.env != nullptr) return w;
    w.env = openEnvironment();
    w.picture = loadPicture(c.bands);
    const Picture &p = w.picture;
    const CmiAttribute list[] = {{"xDimension", p.width},
                                 {"yDimension", p.height},
                                 {"bDimension", p.bands},
                                 {"repository", code::kWorkSpace}};
    w.image = createObject(w.env, nullptr, ObjectClass::GenericImage, nullptr, list);
    Planes planes;
    planes.open(w.env, w.image, true);
    for (int b = 0; b < p.bands; ++b) {
        for (int y = 0; y < p.height; ++y) {
            uint8_t *row = planes.row(b, y);
            const uint8_t *from = p.interleaved.data() + static_cast<size_t>(y) * p.width * p.bands + b;
            for (int x = 0; x < p.width; ++x) row[x] = from[static_cast<size_t>(x) * p.bands];
        }
    }
    planes.close();
    return w;
}

std::vector<uint8_t> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file orvo makes for the case, for both decoders.
const std::vector<uint8_t> &codedFile(const Case &c) {
    static std::vector<uint8_t> files[8];
    static const Case *owners[8] = {};
    for (int i = 0; i < 8; ++i) {
        if (owners[i] == &c) return files[i];
        if (owners[i] == nullptr) {
            const std::string path = scratchFile("source.jpg");
            if (orvoEncode(workload(c), c, path) == kOk) files[i] = fileBytes(path);
            std::remove(path.c_str());
            owners[i] = &c;
            return files[i];
        }
    }
    return files[0];
}

void BM_OrvoEncode(benchmark::State &state, const Case *c) {
    Workload &w = workload(*c);
    const std::string path = scratchFile("orvo.jpg");
    for (auto _ : state) {
        if (orvoEncode(w, *c, path) != kOk) state.SkipWithError("orvo could not encode");
    }
    std::remove(path.c_str());
}

// The same on one thread.
void BM_OrvoEncodeOneThread(benchmark::State &state, const Case *c) {
    setThreadCount(1);
    BM_OrvoEncode(state, c);
    setThreadCount(0);
}

// TurboJPEG's subsampling and pixel format for a case.
int turboSampling(const Case &c) { return c.bands == 1 ? TJSAMP_GRAY : c.sampling == 240 ? TJSAMP_420 : TJSAMP_444; }
int turboFormat(const Case &c) { return c.bands == 1 ? TJPF_GRAY : TJPF_RGB; }

void BM_TurboEncode(benchmark::State &state, const Case *c) {
    const Picture &p = workload(*c).picture;
    const std::string path = scratchFile("turbo.jpg");
    for (auto _ : state) {
        tjhandle coder = tjInitCompress();
        unsigned char *buffer = nullptr;
        unsigned long size = 0;
        if (coder == nullptr || tjCompress2(coder, p.interleaved.data(), p.width, 0, p.height, turboFormat(*c), &buffer,
                                            &size, turboSampling(*c), c->quality, 0) != 0) {
            state.SkipWithError("TurboJPEG could not encode");
        }
        // Written out as orvo writes its file.
        if (FILE *f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(buffer, 1, size, f);
            std::fclose(f);
        }
        tjFree(buffer);
        if (coder != nullptr) tjDestroy(coder);
    }
    std::remove(path.c_str());
}

void BM_OrvoDecode(benchmark::State &state, const Case *c) {
    Workload &w = workload(*c);
    const std::vector<uint8_t> &file = codedFile(*c);
    for (auto _ : state) {
        const CmiAttribute list[] = {{"repository", code::kWorkSpace}};
        DataObject *image = createObject(w.env, nullptr, ObjectClass::GenericImage, nullptr, list);
        if (readImageFromMemory(w.env, file.data(), file.size(), image, code::kFormatJPEG, {}) != kOk) {
            state.SkipWithError("orvo could not decode");
        }
        destroyObject(w.env, image);
    }
}

void BM_OrvoDecodeOneThread(benchmark::State &state, const Case *c) {
    setThreadCount(1);
    BM_OrvoDecode(state, c);
    setThreadCount(0);
}

void BM_TurboDecode(benchmark::State &state, const Case *c) {
    const std::vector<uint8_t> &file = codedFile(*c);
    const Picture &p = workload(*c).picture;
    for (auto _ : state) {
        tjhandle decoder = tjInitDecompress();
        // A new picture each time, as orvo makes one.
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[static_cast<size_t>(p.width) * p.height * p.bands]);
        if (decoder == nullptr ||
            tjDecompress2(decoder, file.data(), static_cast<unsigned long>(file.size()), pixels.get(), p.width, 0,
                          p.height, turboFormat(*c), 0) != 0) {
            state.SkipWithError("TurboJPEG could not decode");
        }
        if (decoder != nullptr) tjDestroy(decoder);
        benchmark::DoNotOptimize(pixels.get());
    }
}

// The console table, and each repetition's wall and processor time per
// iteration kept by benchmark name.
class Times : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            wall_[run.run_name.function_name].push_back(run.real_accumulated_time / double(run.iterations));
            cpu_[run.run_name.function_name].push_back(run.cpu_accumulated_time / double(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double wall(const std::string &name) const { return median(wall_, name); }
    double cpu(const std::string &name) const { return median(cpu_, name); }

private:
    static double median(const std::map<std::string, std::vector<double>> &times, const std::string &name) {
        const auto found = times.find(name);
        if (found == times.end() || found->second.empty()) return 0;
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    }
    std::map<std::string, std::vector<double>> wall_, cpu_;
};

const Case kCases[] = {
    {"colour_420_q75", 3, 240, 2, 75},
    {"colour_444_q90", 3, 238, 5, 90},
    {"grey_q75", 1, 238, 2, 75},
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *kinds[6] = {"OrvoEncode", "OrvoEncodeOneThread", "TurboEncode",
                            "OrvoDecode", "OrvoDecodeOneThread", "TurboDecode"};
    void (*const runs[6])(benchmark::State &, const Case *) = {BM_OrvoEncode, BM_OrvoEncodeOneThread, BM_TurboEncode,
                                                              BM_OrvoDecode, BM_OrvoDecodeOneThread, BM_TurboDecode};
    for (const Case &c : kCases) {
        for (int k = 0; k < 6; ++k) {
            benchmark::RegisterBenchmark((std::string(kinds[k]) + "_" + c.name).c_str(), runs[k], &c)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Repetitions(5)
                ->ReportAggregatesOnly(false);
        }
    }
    Times times;
    benchmark::RunSpecifiedBenchmarks(&times);
    std::printf("\norvo / libjpeg-turbo (TurboJPEG), medians of the repetitions (wall time; processor time), orvo on %d "
                "threads and on one:\n",
                threadCount());
    for (const Case &c : kCases) {
        for (const char *step : {"Encode", "Decode"}) {
            const std::string turbo = std::string("Turbo") + step + "_" + c.name;
            for (const char *threads : {"", "OneThread"}) {
                const std::string orvo = std::string("Orvo") + step + threads + "_" + c.name;
                if (times.wall(orvo) > 0 && times.wall(turbo) > 0 && times.cpu(turbo) > 0) {
                    std::printf("  %-7s %-15s %-7s %7.1f / %7.1f ms = %.2f;  %7.1f / %7.1f ms = %.2f\n", step, c.name,
                                *threads ? "1 thr" : "default", times.wall(orvo) * 1e3, times.wall(turbo) * 1e3,
                                times.wall(orvo) / times.wall(turbo), times.cpu(orvo) * 1e3, times.cpu(turbo) * 1e3,
                                times.cpu(orvo) / times.cpu(turbo));
                }
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
