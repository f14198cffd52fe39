/*
 * Computes a discrete Fourier transform in place by reordering the data and then merging ever
 * longer sub-transforms. Callers pad to a power of two first, since both the reordering and the
 * halving rely on it.
 */
#include "measure/Fft.h"

#include <cmath>
#include <utility>

namespace measure
{
size_t Fft::nextPowerOfTwo (size_t n)
{
    size_t size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

void Fft::transform (std::vector<std::complex<double>>& data, bool inverse)
{
    const size_t n = data.size();
    if (n < 2)
        return;

    // j is i with its bits reversed, stepped by carrying from the top bit down: for n = 8 it runs
    // 4, 2, 6 as i runs 1, 2, 3. Swapping only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }

    // Twiddles from one table, each computed directly rather than by recurrence, so long transforms
    // keep their accuracy.
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<std::complex<double>> twiddles (n / 2);
    for (size_t k = 0; k < n / 2; ++k)
    {
        const double angle = sign * 2.0 * M_PI * (double) k / (double) n;
        twiddles[k] = { std::cos (angle), std::sin (angle) };
    }

    for (size_t length = 2; length <= n; length <<= 1)
    {
        const size_t half = length / 2;
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length)
            for (size_t k = 0; k < half; ++k)
            {
                // Both inputs are copied before either slot is overwritten.
                const auto odd = data[start + k + half] * twiddles[k * stride];
                const auto even = data[start + k];
                data[start + k] = even + odd;
                data[start + k + half] = even - odd;
            }
    }
}
} // namespace measure
