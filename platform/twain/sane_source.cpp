// TWAIN sources over SANE (SANE standard 1.0, the `sane_*` C interface of
// libsane): every device `sane_get_devices` lists is a source named by its
// device name ("test:0"), its vendor as manufacturer and model as family.
//
// How the capabilities map onto the device's well-known options (SANE
// standard 4.5, "Well-Known Options"):
//   ICAP_PIXELTYPE/BITDEPTH   "mode" ("Lineart", "Gray", "Color") and "depth";
//                             bilevel is "Lineart", or "Gray" at depth 1
//   ICAP_X/YRESOLUTION        "resolution": a word list is a TWAIN
//                             enumeration, a range a TWAIN range (step 1
//                             when the quantisation is 0)
//   layout, physical size     "tl-x" "tl-y" "br-x" "br-y" in millimetres;
//                             the upper limits of br-x and br-y are the
//                             physical width and height
//   CAP_FEEDERENABLED         "source": an entry naming a document feeder
//                             ("ADF", "Automatic Document Feeder", "Feeder")
//   CAP_FEEDERLOADED          answered by starting the next page (below)
//   ICAP_PIXELFLAVOR          SANE's bilevel data has 1 for black, so
//                             bilevel pages are TWPF_VANILLA
//
// A page starts with the options applied and `sane_start`; strips are
// filled by `sane_read` until they hold whole rows.  After a feeder page the
// next `sane_start` is made at once, so that the pending count is true:
// SANE_STATUS_NO_DOCS ends the pending transfers, any other failure is
// reported when that page is asked for.  SANE failures become the
// condition codes a user can act on: no memory TWCC_LOWMEMORY, a device
// that cannot be opened TWCC_NODS, bad values TWCC_BADVALUE, a jam
// TWCC_PAPERJAM, an open cover TWCC_INTERLOCK, no documents where a page was
// under way TWCC_NOMEDIA, anything else the device reports (busy, I/O)
// TWCC_OPERATIONERROR.
//
// Ending a page early.  Backends built on sanei_thread (the test backend
// among them) feed a pipe from a reader thread and end a page in
// sane_cancel by closing the pipe's read end and then cancelling that
// thread with pthread_cancel, the thread having made itself cancellable
// asynchronously.  A reader still writing meets EPIPE at once, formats
// strerror (errno) for its debug line -- strerror takes glibc's setlocale
// lock through dcgettext -- and the asynchronous cancel can land there:
// the lock stays held for the rest of the process, and the next
// freelocale (libp11-kit's finaliser at exit) waits on it for ever.  So
// before sane_cancel the source holds its own copy of the pipe's read end
// (sane_get_select_fd; the test backend gives it once its "select-fd"
// option is on), so that the close cannot fail the writer, and waits,
// boundedly, until the reader is parked in write on a full pipe or has
// written the whole page and ended; a cancel then finds it in a system
// call or gone, holding no lock.  The same wait precedes the read that
// takes a page's last bytes, since that read ends the pass the same way.
#include "platform/twain/source.h"

#ifdef ORVO_HAVE_SANE

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace orvo::twain {
namespace {

int saneUsers = 0;

uint16_t conditionOf(SANE_Status status) {
    switch (status) {
    case SANE_STATUS_NO_MEM: return TWCC_LOWMEMORY;
    case SANE_STATUS_INVAL: return TWCC_BADVALUE;
    case SANE_STATUS_UNSUPPORTED: return TWCC_BADPROTOCOL;
    case SANE_STATUS_JAMMED: return TWCC_PAPERJAM;
    case SANE_STATUS_COVER_OPEN: return TWCC_INTERLOCK;
    case SANE_STATUS_NO_DOCS: return TWCC_NOMEDIA;
    default: return TWCC_OPERATIONERROR;
    }
}

// The ids of this process's threads.
std::vector<int> taskIds() {
    std::vector<int> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
        closedir(tasks);
    }
    return ids;
}

// Whether thread `id` waits in write(2), or has ended.
bool waitsInWriteOrEnded(int id) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", id);
    std::FILE *file = std::fopen(path, "re");
    if (file == nullptr) return true;
    long number = -1;
    const bool blocked = std::fscanf(file, "%ld", &number) == 1;  // "running" while it runs
    std::fclose(file);
    return blocked && number == SYS_write;
}

bool isFeederName(const char *name) {
    return std::strstr(name, "ADF") != nullptr || std::strstr(name, "Automatic Document Feeder") != nullptr ||
           std::strstr(name, "Feeder") != nullptr;
}

class SaneSource final : public BasicSource {
public:
    SaneSource(std::string device, std::string vendor, std::string model)
        : device_(std::move(device)), vendor_(std::move(vendor)), model_(std::move(model)) {
        describeDevice(device_, vendor_, model_, {TWPT_RGB}, ResolutionChoice{false, {100}}, 1, 1, false);
    }
    ~SaneSource() override { close(); }

    uint16_t open() override;
    void close() override;
    bool uiControllable() const override { return true; }
    uint16_t getCapability(uint16_t capability, CapabilityValue &value) override;

    PageStart startPage(PageFormat &format, uint16_t &condition) override;
    RowsStatus readRows(uint8_t *buffer, uint32_t rows, uint32_t &rowsRead, uint16_t &condition) override;
    bool anotherPage() override;
    void abortPages() override;
    uint32_t preferredBufferSize(const PageFormat &format) const override {
        return std::max<uint32_t>(65536, format.bytesPerRow);
    }
    bool palette(TW_PALETTE8 &) const override { return false; }

protected:
    bool feederLoaded() const override;

private:
    int findOption(const char *name) const;
    bool setString(const char *name, const char *value);
    bool setNumber(const char *name, double value);
    bool applySettings();
    PageStart describePage(PageFormat &format, uint16_t &condition);
    bool startScan();
    void settleReader(std::chrono::microseconds patience);
    void endScan();

    std::string device_, vendor_, model_;
    SANE_Handle handle_ = nullptr;
    bool hasLineart_ = false;
    std::string feederSource_, flatbedSource_;
    bool scanning_ = false;          // sane_start succeeded, page not yet read to its end
    uint16_t nextPageCondition_ = 0;  // a failure of the page started ahead
    bool nextPageEmpty_ = false;
    PageFormat format_;
    int32_t rowsDone_ = 0;
    uint64_t pageBytesLeft_ = 0;  // bytes of the page not yet taken by sane_read
    std::vector<int> tasksBeforeScan_;  // the process's threads before sane_start
};

int SaneSource::findOption(const char *name) const {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor *option = sane_get_option_descriptor(handle_, i);
        if (option == nullptr) return -1;
        if (option->name != nullptr && std::strcmp(option->name, name) == 0) return i;
    }
}

bool SaneSource::setString(const char *name, const char *value) {
    const int index = findOption(name);
    if (index < 0) return false;
    const SANE_Option_Descriptor *option = sane_get_option_descriptor(handle_, index);
    if (option->type != SANE_TYPE_STRING || option->size <= 0) return false;
    std::vector<char> text(static_cast<size_t>(option->size), '\0');
    std::strncpy(text.data(), value, text.size() - 1);
    return sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, text.data(), nullptr) == SANE_STATUS_GOOD;
}

bool SaneSource::setNumber(const char *name, double value) {
    const int index = findOption(name);
    if (index < 0) return false;
    const SANE_Option_Descriptor *option = sane_get_option_descriptor(handle_, index);
    SANE_Word word = 0;
    if (option->type == SANE_TYPE_FIXED) word = SANE_FIX(value);
    else if (option->type == SANE_TYPE_INT) word = static_cast<SANE_Word>(value + 0.5);
    else return false;
    return sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, &word, nullptr) == SANE_STATUS_GOOD;
}

double wordValue(const SANE_Option_Descriptor *option, SANE_Word word) {
    return option->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

uint16_t SaneSource::open() {
    if (handle_ != nullptr) return TWCC_SUCCESS;
    const SANE_Status status = sane_open(device_.c_str(), &handle_);
    if (status != SANE_STATUS_GOOD) {
        handle_ = nullptr;
        return status == SANE_STATUS_NO_MEM ? TWCC_LOWMEMORY
               : status == SANE_STATUS_DEVICE_BUSY ? TWCC_OPERATIONERROR
                                                   : TWCC_NODS;
    }
    // Modes.
    std::vector<uint16_t> types;
    bool gray = false, color = false;
    if (int index = findOption(SANE_NAME_SCAN_MODE); index >= 0) {
        const SANE_Option_Descriptor *option = sane_get_option_descriptor(handle_, index);
        if (option->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            for (const SANE_String_Const *mode = option->constraint.string_list; *mode != nullptr; ++mode) {
                if (std::strcmp(*mode, SANE_VALUE_SCAN_MODE_LINEART) == 0) hasLineart_ = true;
                if (std::strcmp(*mode, SANE_VALUE_SCAN_MODE_GRAY) == 0) gray = true;
                if (std::strcmp(*mode, SANE_VALUE_SCAN_MODE_COLOR) == 0) color = true;
            }
        }
    }
    if (hasLineart_ || gray) types.push_back(TWPT_BW);
    if (gray) types.push_back(TWPT_GRAY);
    if (color) types.push_back(TWPT_RGB);
    if (types.empty()) types.push_back(TWPT_GRAY);
    // Resolutions.
    ResolutionChoice resolutions{false, {}};
    if (int index = findOption(SANE_NAME_SCAN_RESOLUTION); index >= 0) {
        const SANE_Option_Descriptor *option = sane_get_option_descriptor(handle_, index);
        if (option->constraint_type == SANE_CONSTRAINT_RANGE) {
            const SANE_Range *range = option->constraint.range;
            resolutions.range = true;
            resolutions.minimum = wordValue(option, range->min);
            resolutions.maximum = wordValue(option, range->max);
            resolutions.step = range->quant != 0 ? wordValue(option, range->quant) : 1;
        } else if (option->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            const SANE_Word *list = option->constraint.word_list;
            for (SANE_Word i = 1; i <= list[0]; ++i) resolutions.list.push_back(wordValue(option, list[i]));
        }
    }
    if (!resolutions.range && resolutions.list.empty()) resolutions.list = {100};
    // The scan area's limits give the physical size.
    auto upper = [&](const char *name) {
        const int index = findOption(name);
        if (index < 0) return 0.0;
        const SANE_Option_Descriptor *option = sane_get_option_descriptor(handle_, index);
        if (option->constraint_type != SANE_CONSTRAINT_RANGE) return 0.0;
        return wordValue(option, option->constraint.range->max);
    };
    const double width = upper(SANE_NAME_SCAN_BR_X) / 25.4, height = upper(SANE_NAME_SCAN_BR_Y) / 25.4;
    // The feeder.
    feederSource_.clear();
    flatbedSource_.clear();
    if (int index = findOption(SANE_NAME_SCAN_SOURCE); index >= 0) {
        const SANE_Option_Descriptor *option = sane_get_option_descriptor(handle_, index);
        if (option->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            for (const SANE_String_Const *name = option->constraint.string_list; *name != nullptr; ++name) {
                if (isFeederName(*name)) {
                    if (feederSource_.empty()) feederSource_ = *name;
                } else if (flatbedSource_.empty()) {
                    flatbedSource_ = *name;
                }
            }
        }
    }
    describeDevice(device_, vendor_, model_, types, resolutions, width > 0 ? width : 1, height > 0 ? height : 1,
                   !feederSource_.empty());
    // The test backend hands out its pipe only with this option on.
    if (int index = findOption("select-fd"); index >= 0) {
        SANE_Word on = SANE_TRUE;
        sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, &on, nullptr);
    }
    return TWCC_SUCCESS;
}

void SaneSource::close() {
    if (handle_ == nullptr) return;
    endScan();
    sane_close(handle_);
    handle_ = nullptr;
    scanning_ = false;
}

uint16_t SaneSource::getCapability(uint16_t capability, CapabilityValue &value) {
    if (capability == ICAP_PIXELFLAVOR) {
        value = CapabilityValue::one(TWTY_UINT16, pixelType_ == TWPT_BW ? TWPF_VANILLA : TWPF_CHOCOLATE);
        return TWCC_SUCCESS;
    }
    return BasicSource::getCapability(capability, value);
}

bool SaneSource::feederLoaded() const {
    // SANE tells whether paper waits only when a scan starts; a feeder
    // counts as loaded until it answers SANE_STATUS_NO_DOCS.
    return !nextPageEmpty_;
}

bool SaneSource::applySettings() {
    if (!feederSource_.empty())
        setString(SANE_NAME_SCAN_SOURCE, feederEnabled_ ? feederSource_.c_str() : flatbedSource_.c_str());
    if (pixelType_ == TWPT_RGB) {
        if (!setString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_COLOR)) return false;
        setNumber(SANE_NAME_BIT_DEPTH, 8);
    } else if (pixelType_ == TWPT_BW && hasLineart_) {
        if (!setString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_LINEART)) return false;
    } else {
        if (!setString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_GRAY)) return false;
        setNumber(SANE_NAME_BIT_DEPTH, pixelType_ == TWPT_BW ? 1 : 8);
    }
    setNumber(SANE_NAME_SCAN_RESOLUTION, xResolution_);
    setNumber(SANE_NAME_SCAN_TL_X, left_ * 25.4);
    setNumber(SANE_NAME_SCAN_TL_Y, top_ * 25.4);
    setNumber(SANE_NAME_SCAN_BR_X, right_ * 25.4);
    setNumber(SANE_NAME_SCAN_BR_Y, bottom_ * 25.4);
    return true;
}

PageStart SaneSource::describePage(PageFormat &format, uint16_t &condition) {
    SANE_Parameters parameters;
    if (sane_get_parameters(handle_, &parameters) != SANE_STATUS_GOOD || parameters.lines <= 0 ||
        parameters.pixels_per_line <= 0 || parameters.bytes_per_line <= 0 || !parameters.last_frame) {
        abortPages();
        condition = TWCC_BADVALUE;
        return PageStart::failed;
    }
    format = PageFormat{};
    format.width = parameters.pixels_per_line;
    format.height = parameters.lines;
    format.bytesPerRow = static_cast<uint32_t>(parameters.bytes_per_line);
    format.xResolution = xResolution_;
    format.yResolution = yResolution_;
    if (parameters.format == SANE_FRAME_RGB && parameters.depth == 8) {
        format.pixelType = TWPT_RGB;
        format.bitsPerPixel = 24;
        format.samplesPerPixel = 3;
    } else if (parameters.format == SANE_FRAME_GRAY && (parameters.depth == 8 || parameters.depth == 1)) {
        format.pixelType = parameters.depth == 1 ? TWPT_BW : TWPT_GRAY;
        format.bitsPerPixel = static_cast<int16_t>(parameters.depth);
        format.samplesPerPixel = 1;
    } else {
        abortPages();
        condition = TWCC_BADVALUE;
        return PageStart::failed;
    }
    if (format.bytesPerRow < (static_cast<uint64_t>(format.width) * format.bitsPerPixel + 7) / 8) {
        abortPages();
        condition = TWCC_BADVALUE;
        return PageStart::failed;
    }
    format_ = format;
    rowsDone_ = 0;
    pageBytesLeft_ = static_cast<uint64_t>(format.height) * format.bytesPerRow;
    return PageStart::started;
}

PageStart SaneSource::startPage(PageFormat &format, uint16_t &condition) {
    if (handle_ == nullptr) {
        condition = TWCC_SEQERROR;
        return PageStart::failed;
    }
    if (nextPageCondition_ != 0) {
        condition = nextPageCondition_;
        nextPageCondition_ = 0;
        return PageStart::failed;
    }
    if (!scanning_) {
        if (!applySettings()) {
            condition = TWCC_BADVALUE;
            return PageStart::failed;
        }
        tasksBeforeScan_ = taskIds();
        const SANE_Status status = sane_start(handle_);
        if (status == SANE_STATUS_NO_DOCS) {
            nextPageEmpty_ = true;
            return PageStart::noDocuments;
        }
        if (status != SANE_STATUS_GOOD) {
            sane_cancel(handle_);
            condition = conditionOf(status);
            return PageStart::failed;
        }
        nextPageEmpty_ = false;
        scanning_ = true;
    }
    return describePage(format, condition);
}

RowsStatus SaneSource::readRows(uint8_t *buffer, uint32_t rows, uint32_t &rowsRead, uint16_t &condition) {
    rowsRead = 0;
    const uint32_t rowsLeft = static_cast<uint32_t>(format_.height - rowsDone_);
    const size_t wanted = static_cast<size_t>(std::min(rows, rowsLeft)) * format_.bytesPerRow;
    size_t filled = 0;
    bool ended = false;
    while (filled < wanted) {
        SANE_Int length = 0;
        const auto chunk = static_cast<SANE_Int>(std::min<size_t>(wanted - filled, 1 << 20));
        if (static_cast<uint64_t>(chunk) >= pageBytesLeft_) {
            // This read may end the pass: let the reader finish first.  Briefly:
            // a backend whose reader outlives its page is not kept waiting.
            settleReader(std::chrono::milliseconds(50));
        }
        const SANE_Status status = sane_read(handle_, buffer + filled, chunk, &length);
        if (status == SANE_STATUS_EOF) {
            ended = true;
            break;
        }
        if (status == SANE_STATUS_CANCELLED) {
            scanning_ = false;
            return RowsStatus::cancelled;
        }
        if (status != SANE_STATUS_GOOD) {
            abortPages();
            condition = conditionOf(status);
            return RowsStatus::failed;
        }
        if (length < 0 || length > chunk) {
            abortPages();
            condition = TWCC_BADVALUE;
            return RowsStatus::failed;
        }
        filled += static_cast<size_t>(length);
        pageBytesLeft_ -= std::min<uint64_t>(pageBytesLeft_, static_cast<uint64_t>(length));
    }
    rowsRead = static_cast<uint32_t>(filled / format_.bytesPerRow);
    rowsDone_ += static_cast<int32_t>(rowsRead);
    if (ended || rowsDone_ >= format_.height) {
        if (!ended) {
            // Read the end of the page, so that the next page can start.
            uint8_t spare[64];
            SANE_Int length = 0;
            while (sane_read(handle_, spare, sizeof spare, &length) == SANE_STATUS_GOOD) {
            }
        }
        scanning_ = false;
        if (ended && rowsDone_ < format_.height) {
            condition = TWCC_OPERATIONERROR;  // the page ended short
            return RowsStatus::failed;
        }
        return RowsStatus::done;
    }
    return RowsStatus::more;
}

bool SaneSource::anotherPage() {
    nextPageCondition_ = 0;
    if (!feederEnabled_ || handle_ == nullptr) {
        abortPages();
        return false;
    }
    tasksBeforeScan_ = taskIds();
    const SANE_Status status = sane_start(handle_);
    if (status == SANE_STATUS_GOOD) {
        scanning_ = true;
        return true;
    }
    sane_cancel(handle_);
    if (status == SANE_STATUS_NO_DOCS) {
        nextPageEmpty_ = true;
        return false;
    }
    nextPageCondition_ = conditionOf(status);
    return true;
}

// Waits, at most `patience`, until every thread started since sane_start
// (the backend's reader) is where an asynchronous cancel is harmless:
// blocked in write on a full pipe, or ended.
void SaneSource::settleReader(std::chrono::microseconds patience) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + patience;
    while (steady_clock::now() < deadline) {
        bool settled = true;
        for (int id : taskIds()) {
            if (std::find(tasksBeforeScan_.begin(), tasksBeforeScan_.end(), id) == tasksBeforeScan_.end() &&
                !waitsInWriteOrEnded(id)) {
                settled = false;
                break;
            }
        }
        if (settled) return;
        std::this_thread::sleep_for(microseconds(20));
    }
}

void SaneSource::endScan() {
    if (handle_ == nullptr) return;
    int held = -1;
    SANE_Int pipe = -1;
    if (scanning_ && sane_get_select_fd(handle_, &pipe) == SANE_STATUS_GOOD && pipe >= 0) {
        held = fcntl(pipe, F_DUPFD_CLOEXEC, 0);
        if (held >= 0) settleReader(std::chrono::seconds(1));
    }
    sane_cancel(handle_);
    if (held >= 0) ::close(held);
    scanning_ = false;
}

void SaneSource::abortPages() { endScan(); }

}  // namespace

void addSaneSources(std::vector<std::unique_ptr<Source>> &sources) {
    if (saneUsers == 0) {
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return;
    }
    ++saneUsers;
    const SANE_Device **devices = nullptr;
    if (sane_get_devices(&devices, SANE_TRUE) != SANE_STATUS_GOOD || devices == nullptr) return;
    for (const SANE_Device **device = devices; *device != nullptr; ++device) {
        sources.push_back(std::make_unique<SaneSource>((*device)->name ? (*device)->name : "",
                                                       (*device)->vendor ? (*device)->vendor : "",
                                                       (*device)->model ? (*device)->model : ""));
    }
}

void releaseSane() {
    if (saneUsers == 0) return;
    saneUsers = 0;
    sane_exit();
}

}  // namespace orvo::twain

#else

namespace orvo::twain {
void addSaneSources(std::vector<std::unique_ptr<Source>> &) {}
void releaseSane() {}
}  // namespace orvo::twain

#endif
