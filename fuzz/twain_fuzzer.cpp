// Drives the TWAIN manager's DSM_Entry (platform/twain) with arbitrary
// sequences of triplets against scripted sources: every structure an
// application hands over (identities, capability containers of any size and
// content, layouts, strip buffers of any length) comes from the input, so
// the manager must check each before it reads it and keep its states
// whatever order the triplets come in.
//
// Input: byte 0 chooses the sources; then records of one byte choosing the
// triplet, one byte of length L and L bytes for the structure (capability
// records: the container block instead).  Seeds are sequences of a whole
// acquisition.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/twain/twain.h"
#include "platform/twain/twain_module.h"

extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);
extern "C" void DSM_SetSources(const char *);

namespace {

struct Triplet {
    TW_UINT32 group;
    TW_UINT16 argument, message;
    bool toSource;
};

constexpr Triplet kTriplets[] = {
    {DG_CONTROL, DAT_PARENT, MSG_OPENDSM, false},         {DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, false},    {DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, false},       {DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, false},        {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, false},
    {DG_CONTROL, DAT_STATUS, MSG_GET, false},             {DG_CONTROL, DAT_STATUS, MSG_GET, true},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GET, true},          {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, true},
    {DG_CONTROL, DAT_CAPABILITY, MSG_SET, true},          {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, true},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, true},           {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, true},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, true}, {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, true},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, true},             {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, true},
    {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, true},          {DG_IMAGE, DAT_PALETTE8, MSG_GET, true},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, true},    {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, true},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, true},        {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, true},
};

const char *const kSources[] = {
    "scripted:strip=700",
    "scripted:pages=3,strip=1,types=bw/gray/rgb/palette,colors=16",
    "scripted:res=50-600,ui=insist,fail=1.2",
    "scripted:pages=2,cancel=2.1;scripted:name=Two,jam=1,feeder=1",
    "scripted:gone=1",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    DSM_SetSources(kSources[data[0] % (sizeof kSources / sizeof kSources[0])]);
    TW_IDENTITY application{};
    TW_IDENTITY source{};
    uintptr_t parent = 1;
    std::vector<uint8_t> strip;
    size_t at = 1;
    for (int step = 0; step < 256 && at + 2 <= size; ++step) {
        const Triplet &triplet = kTriplets[data[at] % (sizeof kTriplets / sizeof kTriplets[0])];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t *bytes = data + at + 2;
        at += 2 + length;

        // The structure, zeroed, then filled from the input.
        alignas(8) uint8_t record[sizeof(TW_PALETTE8) + 16] = {};
        std::memcpy(record, bytes, std::min(length, sizeof record));
        TW_MEMREF argument = record;
        TW_HANDLE container = nullptr;
        if (triplet.argument == DAT_PARENT) argument = &parent;
        if (triplet.argument == DAT_IDENTITY) {
            if (triplet.message == MSG_OPENDS || triplet.message == MSG_CLOSEDS) {
                // The name from the input; the Id of the source opened.
                const TW_UINT32 id = source.Id;
                std::memcpy(source.ProductName, record, sizeof source.ProductName - 1);
                if (triplet.message == MSG_CLOSEDS) source.Id = id;
                argument = &source;
            }
        }
        if (triplet.argument == DAT_CAPABILITY) {
            auto *capability = reinterpret_cast<TW_CAPABILITY *>(record);
            if (triplet.message == MSG_SET) {
                // A container of the input's size and bytes.
                container = GlobalAlloc(GHND, length > 4 ? length - 4 : 0);
                if (void *block = container != nullptr ? GlobalLock(container) : nullptr) {
                    if (length > 4) std::memcpy(block, bytes + 4, length - 4);
                    GlobalUnlock(container);
                }
            }
            capability->hContainer = container;
        }
        if (triplet.argument == DAT_USERINTERFACE) reinterpret_cast<TW_USERINTERFACE *>(record)->hParent = nullptr;
        orvo::win::MSG message{};
        if (triplet.argument == DAT_EVENT) reinterpret_cast<TW_EVENT *>(record)->pEvent = &message;
        if (triplet.argument == DAT_IMAGEMEMXFER) {
            auto *xfer = reinterpret_cast<TW_IMAGEMEMXFER *>(record);
            strip.assign(xfer->Memory.Length % 65536, 0);
            xfer->Memory.Length = static_cast<TW_UINT32>(strip.size());
            xfer->Memory.TheMem = strip.empty() ? nullptr : strip.data();
        }

        if (triplet.argument == DAT_IMAGENATIVEXFER) *reinterpret_cast<TW_HANDLE *>(record) = nullptr;
        const TW_UINT16 rc = DSM_Entry(&application, triplet.toSource ? &source : nullptr, triplet.group,
                                       triplet.argument, triplet.message, argument);
        // A native image is the application's to free.
        if (triplet.argument == DAT_IMAGENATIVEXFER && rc == TWRC_XFERDONE)
            GlobalFree(*reinterpret_cast<TW_HANDLE *>(record));

        if (triplet.argument == DAT_CAPABILITY) {
            auto *capability = reinterpret_cast<TW_CAPABILITY *>(record);
            // What the manager returned is the application's to free.
            if (capability->hContainer != container) GlobalFree(capability->hContainer);
            GlobalFree(container);
        }
    }
    // Close whatever the sequence left open.
    TW_USERINTERFACE ui{};
    TW_PENDINGXFERS pending{};
    DSM_Entry(&application, &source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    DSM_Entry(&application, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    DSM_Entry(&application, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    DSM_Entry(&application, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    return 0;
}
