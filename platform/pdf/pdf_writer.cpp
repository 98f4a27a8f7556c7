// PDF pages of coded images through qpdf (see pdf_writer.h): one image
// XObject per page, drawn over the whole page by a content stream
// "q W 0 0 H 0 0 cm /Im0 Do Q".  The coded data is stored as it is, with
// its filter named, so nothing is decoded or coded again here.  Data kept
// in a file reaches qpdf through a stream data provider that reads it back
// in pieces when the stream is written.
#include "platform/pdf/pdf_writer.h"

#ifdef ORVO_HAVE_QPDF

// qpdf 11: shared pointers only, no PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/JSON.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <qpdf/Pipeline.hh>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

namespace orvo::platform::pdf {

// In this build PDF writing is possible, so this is always true; the build without qpdf answers
// false.
bool available() { return true; }

namespace {

// A page's coded data read back from its file, in pieces.
class FileStretch final : public QPDFObjectHandle::StreamDataProvider {
public:
    // The descriptor is neither opened nor closed here: the caller's work file must stay open
    // until qpdf has written this stream.
    FileStretch(int file, uint64_t offset, uint64_t length) : file_(file), offset_(offset), length_(length) {}
    // Reads `length_` bytes starting at `offset_` in pieces of at most kPiece and hands each to
    // qpdf's pipeline. pread leaves the descriptor's file position alone, so other readers of the
    // same work file are not disturbed. A short read just goes round again for the rest, and EINTR
    // retries. End of file or any other error throws, and writePdf turns that into `why`. Example:
    // a 2.5 MiB stretch goes out as pieces of 1 MiB, 1 MiB and 0.5 MiB.
    void provideStreamData(QPDFObjGen const &, Pipeline *pipeline) override {
        std::unique_ptr<unsigned char[]> piece(new unsigned char[kPiece]);
        for (uint64_t done = 0; done < length_;) {
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kPiece, length_ - done));
            const ssize_t got = ::pread(file_, piece.get(), wanted, static_cast<off_t>(offset_ + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw std::runtime_error("cannot read a page back from its work file");
            pipeline->write(piece.get(), static_cast<size_t>(got));
            done += static_cast<uint64_t>(got);
        }
        // The pipeline is finished only after the whole stretch has been written to it.
        pipeline->finish();
    }

private:
    // One 1 MiB buffer per call bounds the memory that a page read back from a file takes.
    static constexpr size_t kPiece = 1 << 20;
    int file_;
    uint64_t offset_, length_;
};

// The document of `pages`; false with `why`.
bool buildDocument(QPDF &document, const std::vector<PageImage> &pages, std::string &why) {
    {
        QPDFPageDocumentHelper pageHelper(document);
        for (const PageImage &page : pages) {
            const bool inFile = page.file >= 0;
            // A page read from a file needs a nonzero `length`, and one held in memory needs
            // nonempty `data`. The first page that fails these checks stops the build; writePdf
            // then returns false without writing anything.
            if (page.width <= 0 || page.height <= 0 || (inFile ? page.length == 0 : page.data.empty()) ||
                page.widthPoints <= 0 || page.heightPoints <= 0) {
                why = "a page has no picture";
                return false;
            }
            QPDFObjectHandle image = QPDFObjectHandle::newStream(&document);
            QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary();
            dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(page.width));
            dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(page.height));
            // `parameters` stays null for JPEG, which is given no DecodeParms.
            QPDFObjectHandle filter, parameters = QPDFObjectHandle::newNull();
            // Any `components` value other than 1 is declared DeviceRGB.
            if (page.coding == PageImage::Coding::jpeg) {
                dictionary.replaceKey("/ColorSpace",
                                      QPDFObjectHandle::newName(page.components == 1 ? "/DeviceGray" : "/DeviceRGB"));
                dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
                filter = QPDFObjectHandle::newName("/DCTDecode");
            } else {
                dictionary.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
                dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
                filter = QPDFObjectHandle::newName("/CCITTFaxDecode");
                parameters = QPDFObjectHandle::newDictionary();
                // K -1 selects pure two-dimensional (Group 4) coding. Columns and Rows repeat the
                // pixel size so the decoder knows the raster.
                parameters.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
                parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(page.width));
                parameters.replaceKey("/Rows", QPDFObjectHandle::newInteger(page.height));
                parameters.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(page.blackIs1));
            }
            image.replaceDict(dictionary);
            // A file-backed page is given a provider, so its bytes are read only while qpdf writes
            // it. A page held in memory has its bytes copied into the stream at once.
            if (inFile)
                image.replaceStreamData(std::make_shared<FileStretch>(page.file, page.offset, page.length), filter,
                                        parameters);
            else
                image.replaceStreamData(std::string(page.data.begin(), page.data.end()), filter, parameters);

            // The cm operator scales the image's unit square to the page. For example, 612 x 792
            // points gives "q 612.000 0 0 792.000 0 0 cm /Im0 Do Q".
            char drawing[96];
            std::snprintf(drawing, sizeof drawing, "q %.3f 0 0 %.3f 0 0 cm /Im0 Do Q\n", page.widthPoints,
                          page.heightPoints);
            QPDFObjectHandle contents = QPDFObjectHandle::newStream(&document, drawing);
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            QPDFObjectHandle objects = QPDFObjectHandle::newDictionary();
            objects.replaceKey("/Im0", image);
            resources.replaceKey("/XObject", objects);
            QPDFObjectHandle pageObject = QPDFObjectHandle::newDictionary();
            pageObject.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            // The MediaBox uses the same point size, at the same three decimals as the drawing, so
            // the image fills the page exactly.
            pageObject.replaceKey("/MediaBox",
                                  QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                      QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                      QPDFObjectHandle::newReal(page.widthPoints, 3),
                                      QPDFObjectHandle::newReal(page.heightPoints, 3)}));
            pageObject.replaceKey("/Resources", resources);
            pageObject.replaceKey("/Contents", contents);
            // `false` adds each page at the end, so the pages keep the order of `pages`.
            pageHelper.addPage(QPDFPageObjectHelper(document.makeIndirectObject(pageObject)), false);
        }
    }
    return true;
}

}  // namespace

// Builds the document, then writes it to a memory buffer that is copied into `file`. Every
// exception thrown by qpdf or by FileStretch ends up in `why`, so none leaves this function.
bool writePdf(const std::vector<PageImage> &pages, std::vector<uint8_t> &file, std::string &why) {
    try {
        QPDF document;
        document.emptyPDF();
        if (!buildDocument(document, pages, why)) return false;
        QPDFWriter writer(document);
        writer.setOutputMemory();
        writer.setStaticID(true);  // the same pages give the same file
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        // The copy from qpdf's buffer is made only after a complete write, so `file` is left as it
        // was on failure.
        file.assign(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
        return true;
    } catch (const std::exception &error) {
        why = std::string("cannot make the PDF file: ") + error.what();
    } catch (...) {
        why = "cannot make the PDF file";
    }
    return false;
}

// Here QPDFWriter creates the output at `path` itself; the error handling is the same as for the
// in-memory version.
bool writePdf(const std::vector<PageImage> &pages, const char *path, std::string &why) {
    try {
        QPDF document;
        document.emptyPDF();
        if (!buildDocument(document, pages, why)) return false;
        QPDFWriter writer(document, path);
        writer.setStaticID(true);
        writer.write();
        return true;
    } catch (const std::exception &error) {
        why = std::string("cannot make the PDF file: ") + error.what();
    } catch (...) {
        why = "cannot make the PDF file";
    }
    return false;
}

}  // namespace orvo::platform::pdf

#else

namespace orvo::platform::pdf {

// Both writePdf functions here fail with a fixed reason and ignore their pages.
bool available() { return false; }

bool writePdf(const std::vector<PageImage> &, std::vector<uint8_t> &, std::string &why) {
    why = "this build writes no PDF files (built without qpdf)";
    return false;
}

bool writePdf(const std::vector<PageImage> &, const char *, std::string &why) {
    why = "this build writes no PDF files (built without qpdf)";
    return false;
}

}  // namespace orvo::platform::pdf

#endif
