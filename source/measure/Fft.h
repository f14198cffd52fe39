#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace measure
{
// A plain radix-2 complex transform in double precision: slow next to FFTW but deterministic to the
// bit on every machine, and the measures only run offline.
class Fft
{
public:
    // In place; the length must be a power of two. The inverse is not scaled by 1/N.
    static void transform (std::vector<std::complex<double>>& data, bool inverse);

    static size_t nextPowerOfTwo (size_t n);
};
} // namespace measure
