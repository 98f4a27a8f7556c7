// The choice between the scalar kernels and their AVX2 variants, made once
// per process: AVX2 when the processor has it, unless the environment
// variable ORVO_FORCE_SCALAR is set to anything but "0" (for tests and
// benchmarks of the scalar reference).
#pragma once

namespace orvo {

bool avx2Enabled();

}  // namespace orvo
