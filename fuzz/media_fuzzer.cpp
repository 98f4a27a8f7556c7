// Drives the media command layer's open and play paths with arbitrary
// bytes: the first byte chooses the device type (AVIVideo, MPEGVideo,
// QTWVideo, waveaudio, Sequencer), the rest is the medium, written to a
// nameless work file that the driver opens by its path.  An opened device
// is asked its status, switched to frames, sought to its start, middle and
// end with the frame drawn into a memory DC each time, its first 200 ms of
// sound rendered, and played, paused, played backwards and stopped; the same bytes also go through the AVI header reader,
// the MIDI file reader and the player's format detection with its "moov"
// scan.  Seeds are small media files behind their selector byte
// (make-media-seeds.sh).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "libs/movie/mav_play.h"
#include "platform/mci/avifile.h"
#include "platform/mci/driver.h"
#include "platform/mci/sinks.h"
#include "platform/mci/smf.h"
#include "platform/safe_file.h"

using namespace orvo;

namespace {

constexpr const char *kTypes[] = {"AVIVideo", "MPEGVideo", "QTWVideo", "waveaudio", "Sequencer"};

mci::DWORD status(mci::MCIDEVICEID id, mci::DWORD item, bool &ok) {
    mci::MCI_STATUS_PARMS parms;
    parms.dwItem = item;
    ok = mci::mciSendCommand(id, mci::MCI_STATUS, mci::MCI_STATUS_ITEM, reinterpret_cast<mci::DWORD_PTR>(&parms)) == 0;
    return static_cast<mci::DWORD>(parms.dwReturn);
}

void drive(mci::MCIDEVICEID id) {
    bool ok = false;
    mci::DWORD length = status(id, mci::MCI_STATUS_LENGTH, ok);
    if (!ok) std::abort();
    mci::DWORD hasVideo = 0;
    mci::MCI_GETDEVCAPS_PARMS caps;
    caps.dwItem = mci::MCI_GETDEVCAPS_HAS_VIDEO;
    if (mci::mciSendCommand(id, mci::MCI_GETDEVCAPS, mci::MCI_GETDEVCAPS_ITEM, reinterpret_cast<mci::DWORD_PTR>(&caps)) == 0)
        hasVideo = caps.dwReturn;
    if (hasVideo) {
        mci::MCI_DGV_SET_PARMS set;
        set.dwTimeFormat = mci::MCI_FORMAT_FRAMES;
        mci::mciSendCommand(id, mci::MCI_SET, mci::MCI_SET_TIME_FORMAT, reinterpret_cast<mci::DWORD_PTR>(&set));
        length = status(id, mci::MCI_STATUS_LENGTH, ok);
        gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
        gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(dc, 64, 64);
        gdi::HGDIOBJ old = gdi::SelectObject(dc, bitmap);
        for (mci::DWORD at : {mci::DWORD{0}, length / 2, length}) {
            mci::MCI_SEEK_PARMS seek;
            seek.dwTo = at;
            if (mci::mciSendCommand(id, mci::MCI_SEEK, mci::MCI_TO, reinterpret_cast<mci::DWORD_PTR>(&seek)) != 0)
                std::abort();
            mci::MCI_DGV_UPDATE_PARMS update;
            update.hDC = dc;
            mci::mciSendCommand(id, mci::MCI_UPDATE, mci::MCI_DGV_UPDATE_HDC, reinterpret_cast<mci::DWORD_PTR>(&update));
        }
        gdi::SelectObject(dc, old);
        gdi::DeleteObject(bitmap);
        gdi::DeleteDC(dc);
        set.dwTimeFormat = mci::MCI_FORMAT_MILLISECONDS;
        mci::mciSendCommand(id, mci::MCI_SET, mci::MCI_SET_TIME_FORMAT, reinterpret_cast<mci::DWORD_PTR>(&set));
        length = status(id, mci::MCI_STATUS_LENGTH, ok);
    }
    mci::NullSink sink;
    mci::renderDeviceAudio(id, 0, length < 200 ? length : 200, sink);
    // Play, ask where it is, pause, play backwards, stop.
    mci::MCI_PLAY_PARMS play;
    mci::mciSendCommand(id, mci::MCI_PLAY, mci::MCI_NOTIFY, reinterpret_cast<mci::DWORD_PTR>(&play));
    status(id, mci::MCI_STATUS_POSITION, ok);
    mci::mciSendCommand(id, mci::MCI_PAUSE, mci::MCI_WAIT, 0);
    mci::mciSendCommand(id, mci::MCI_PLAY, mci::MCI_NOTIFY | mci::MCI_DGV_PLAY_REVERSE,
                        reinterpret_cast<mci::DWORD_PTR>(&play));
    mci::mciSendCommand(id, mci::MCI_STOP, mci::MCI_WAIT, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        mci::clearDeviceTypes();
        mci::registerBuiltInDrivers();
        return true;
    }();
    (void)ready;
    if (size < 1 || size > (1 << 20)) return 0;
    const char *type = kTypes[data[0] % 5];
    const uint8_t *medium = data + 1;
    size_t length = size - 1;

    std::vector<mci::AviStream> streams;
    mci::readAviStreams(medium, length, streams);
    mci::SmfSummary song;
    if (mci::readSmf(medium, length, song) && song.lengthMs < 0) std::abort();
    movie::CZPLMAVPlay player;
    int32_t format = 0, kind = 0;
    if (player.GetMediaFormat(medium, length, format, kind) != (player.GetError() == 0)) std::abort();

    platform::WorkFile file;
    if (!file.create() || !platform::writeAll(file.descriptor(), medium, length)) return 0;
    mci::MCI_OPEN_PARMS open;
    open.lpstrDeviceType = type;
    open.lpstrElementName = file.path();
    if (mci::mciSendCommand(0, mci::MCI_OPEN, mci::MCI_OPEN_TYPE | mci::MCI_OPEN_ELEMENT,
                            reinterpret_cast<mci::DWORD_PTR>(&open)) == 0) {
        drive(open.wDeviceID);
        mci::mciSendCommand(open.wDeviceID, mci::MCI_CLOSE, 0, 0);
    }
    return 0;
}
