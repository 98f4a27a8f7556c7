// Lossless transforms of JPEG files on their quantized DCT coefficients:
// quarter turns, flips, transpose, transverse and crop, never decoding to
// pixels.  The scan's coefficients are read with the codec's Huffman
// decoder, each block is moved to where the transform puts it and turned
// within itself on the way (a transpose of its 8 x 8 coefficients, a sign
// change of the odd horizontal or vertical frequencies for a mirror), and
// the result is coded again with Huffman tables optimised for it (ITU-T
// T.81 Annex K.2).  Quantization tables go along (transposed with the
// blocks), and so do the sampling factors (swapped by a transposing turn).
// Every APPn and COM segment of the input is written back byte for byte and
// in order, but for the EXIF Orientation tag (set to 1 after a turn that
// applied it) and EXIF's pixel dimensions (set to the new size when it
// changed).
//
// Input: sequential Huffman-coded files (SOF0 or SOF1), 8-bit samples, one
// to four components coded in one interleaved scan in frame order, any
// sampling factors from 1 to 4.  Progressive, arithmetic, lossless,
// hierarchical, 12-bit and multi-scan files are refused with 3 (exceeds
// the implementation); damaged ones with 22, truncated ones with 8.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvo::jpeg {

// The eight arrangements of a picture (the values of CMI_JT_*).
enum class Arrangement : int {
    None = 0,
    Rotate90 = 1,  // clockwise
    Rotate180 = 2,
    Rotate270 = 3,
    FlipHorizontal = 4,  // left and right exchanged
    FlipVertical = 5,
    Transpose = 6,   // across the top-left to bottom-right diagonal
    Transverse = 7,  // across the top-right to bottom-left diagonal
};

struct LosslessRequest {
    Arrangement arrangement = Arrangement::None;
    // Drop the partial MCUs that the transform would move off the right or
    // bottom edge (the picture loses up to an MCU less one pixel there).
    bool trim = false;
    // Keep the size instead: a component whose blocks the mirror would cut
    // is re-coded from its samples with its own quantization table (one
    // re-quantization of that component); the others move losslessly.
    // trim wins when both are asked.
    bool exact = false;
    // First turn by the EXIF Orientation tag (2 to 8), then apply
    // `arrangement`; the tag is then set to 1.
    bool applyOrientation = false;
    // Crop (when cropWidth > 0) of the transformed picture: the region
    // cropWidth x cropHeight at (cropX, cropY), whose left and top edges
    // move left and up to the nearest iMCU boundary of the output.
    int64_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
};

// Transforms the JPEG file `in` into `out` (replaced).  0, or the status:
// 3 for a kind of JPEG file not handled, 8 for a file that ends before its
// scan does, 22 for a damaged one, 13 when the picture's right or bottom
// edge is not a whole MCU and the transform would move it inside the
// picture (neither trim nor exact asked), 18 for a crop outside the picture or trimming that would leave nothing,
// -101 for a picture over the pixel limit, -1 when memory runs out.
int transformLossless(std::span<const uint8_t> in, const LosslessRequest &request, std::vector<uint8_t> &out);

}  // namespace orvo::jpeg
