// Writing TIFF files (TIFF 6.0 sections 2 and 8): one image, or every image
// of a composite as consecutive pages of one file.  Each page is described
// (tiff_page_description.cpp), then written: the file header again, the
// directory, linked to where the next page will start, and the pixel data
// (tiff_strips.cpp).  tiff_page.h draws the layout of a page.
#include <exception>

#include "core/formats/tiff_page.h"

namespace orvo {
namespace tiff::writing {

int writeFileHeader(DataAccess *out, FileOrder order) {
    uint8_t header[8] = {};
    header[0] = header[1] = order.big ? 'M' : 'I';
    order.put16(header + 2, tiff::kMagic);
    order.put32(header + 4, kFirstDirectory);
    return writeBytes(out, 0, header, sizeof header);
}

int fileOrder(Environment *env, const DataObject *target, FileOrder *order) {
    const int32_t byteOrder = target->get32(Attr::byteOrder);
    if (byteOrder == code::kLeastSignificantFirst) order->big = false;
    else if (byteOrder == code::kMostSignificantFirst) order->big = true;
    else return fail(env, kNonPermissibleOption);
    return kOk;
}

int pageCount(Environment *env, const DataObject *source, int32_t *pages) {
    const bool composite = source->cls == ObjectClass::CompositeIDArray;
    const intptr_t count = composite ? source->get(Attr::xDimension) : 1;
    if (count < 1 || count > INT32_MAX) return fail(env, kOutOfRange);
    *pages = static_cast<int32_t>(count);
    return kOk;
}

int pageImage(Environment *env, DataObject *source, int32_t index, DataObject **image) {
    *image = source;
    if (source->cls != ObjectClass::CompositeIDArray) return kOk;
    return compositeGet(env, source, index, image);
}


namespace {

// Writes one described page: the header (again), its directory and its
// data.
int emitPage(Environment *env, DataAccess *out, FileOrder order, const Page &page, bool last) {
    if (int code = writeFileHeader(out, order)) return code;
    if (int code = writeDirectory(out, order, page, last ? 0 : page.nextFree)) return code;
    if (int code = writeStrips(env, out, page)) return code;
    return last ? kOk : fillToNextPage(out, page);
}

int writePages(Environment *env, DataObject *source, DataObject *target) {
    FileOrder order;
    int32_t pages = 0;
    if (int code = fileOrder(env, target, &order)) return code;
    if (int code = pageCount(env, source, &pages)) return code;
    OpenAccess out(env);
    if (int code = out.open(target, AccessMode::Write, 0)) return code;
    uint32_t position = kFirstDirectory;
    for (int32_t index = 0; index < pages; ++index) {
        DataObject *image;
        if (int code = pageImage(env, source, index, &image)) return code;
        Page page;
        if (int code = describePage(env, image, target, index, pages, position, page)) return code;
        if (int code = emitPage(env, out.get(), order, page, index + 1 == pages)) return code;
        position = page.nextFree;
    }
    return out.close();
}

}  // namespace
}  // namespace tiff::writing

int writeTiff(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    if (format != code::kFormatTIFF) return fail(env, kOutOfRange);
    int code;
    try {
        code = tiff::writing::writePages(env, source, target);
    } catch (const std::exception &) {
        code = fail(env, kSystemError);  // allocation failure
    }
    markInited(target, true);
    return code;
}

}  // namespace orvo
