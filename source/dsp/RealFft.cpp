#include "dsp/RealFft.h"

#include "dsp/Lanes.h"

#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
} // namespace

RealFft::RealFft (int order) : size (1 << order), half (size / 2)
{
    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    bitReversed.resize ((size_t) half);
    for (int i = 0; i < half; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if ((i >> b) & 1)
                r |= 1 << (bits - 1 - b);
        bitReversed[(size_t) i] = r;
    }

    for (int span = 1; span < half; span *= 2)
        for (int j = 0; j < span; ++j)
        {
            const double angle = -kTwoPi * (double) j / (double) (2 * span);
            twiddleRe.push_back ((float) std::cos (angle));
            twiddleIm.push_back ((float) std::sin (angle));
        }

    splitRe.resize ((size_t) half + 1);
    splitIm.resize ((size_t) half + 1);
    for (int k = 0; k <= half; ++k)
    {
        const double angle = -kTwoPi * (double) k / (double) size;
        splitRe[(size_t) k] = (float) std::cos (angle);
        splitIm[(size_t) k] = (float) std::sin (angle);
    }

    workRe.assign ((size_t) half, 0.0f);
    workIm.assign ((size_t) half, 0.0f);
}

template <bool inverse>
void RealFft::transformComplex() noexcept
{
    float* re = workRe.data();
    float* im = workIm.data();

    // Span 1: twiddle 1.
    for (int i = 0; i < half; i += 2)
    {
        const float ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
        re[i] = ar + br;
        im[i] = ai + bi;
        re[i + 1] = ar - br;
        im[i + 1] = ai - bi;
    }

    const float* twRe = twiddleRe.data() + 1;
    const float* twIm = twiddleIm.data() + 1;
    const float sign = inverse ? -1.0f : 1.0f;

    // Span 2, twiddles 1 and -i (or +i backwards).
    for (int i = 0; i < half; i += 4)
        for (int j = 0; j < 2; ++j)
        {
            const float wr = twRe[j], wi = sign * twIm[j];
            const float br = re[i + 2 + j], bi = im[i + 2 + j];
            const float tr = br * wr - bi * wi;
            const float ti = br * wi + bi * wr;
            re[i + 2 + j] = re[i + j] - tr;
            im[i + 2 + j] = im[i + j] - ti;
            re[i + j] += tr;
            im[i + j] += ti;
        }
    twRe += 2;
    twIm += 2;

    // Wider spans four butterflies at a time.
    for (int span = 4; span < half; span *= 2)
    {
        for (int group = 0; group < half; group += 2 * span)
        {
            float* aRe = re + group;
            float* aIm = im + group;
            float* bRe = re + group + span;
            float* bIm = im + group + span;
            for (int j = 0; j < span; j += 4)
            {
                using namespace lanes;
                const V4 wr = loadFour (twRe + j);
                const V4 wi = loadFour (twIm + j) * splat (sign);
                const V4 br = loadFour (bRe + j), bi = loadFour (bIm + j);
                const V4 ar = loadFour (aRe + j), ai = loadFour (aIm + j);
                const V4 tr = br * wr - bi * wi;
                const V4 ti = br * wi + bi * wr;
                storeFour (bRe + j, ar - tr);
                storeFour (bIm + j, ai - ti);
                storeFour (aRe + j, ar + tr);
                storeFour (aIm + j, ai + ti);
            }
        }
        twRe += span;
        twIm += span;
    }
}

void RealFft::performRealOnlyForwardTransform (float* data) noexcept
{
    // Even samples as the real part, odd ones as the imaginary part, in bit-reversed order.
    for (int n = 0; n < half; ++n)
    {
        const int r = bitReversed[(size_t) n];
        workRe[(size_t) r] = data[2 * n];
        workIm[(size_t) r] = data[2 * n + 1];
    }
    transformComplex<false>();

    const float* zr = workRe.data();
    const float* zi = workIm.data();
    const float z0r = zr[0], z0i = zi[0];

    // E = (Z[k] + conj Z[M-k]) / 2 and O = (Z[k] - conj Z[M-k]) / 2i are the spectra of the even and
    // odd samples; X[k] = E + W^k O. Four bins at a time, with Z[M-k] read backwards.
    int k = 1;
    for (; k + 3 < half; k += 4)
    {
        using namespace lanes;
        const V4 ar = loadFour (zr + k), ai = loadFour (zi + k);
        const V4 br = reverseFour (loadFour (zr + half - k - 3));
        const V4 bi = splat (0.0f) - reverseFour (loadFour (zi + half - k - 3));
        const V4 er = splat (0.5f) * (ar + br), ei = splat (0.5f) * (ai + bi);
        const V4 or_ = splat (0.5f) * (ai - bi), oi = splat (-0.5f) * (ar - br);
        const V4 wr = loadFour (splitRe.data() + k), wi = loadFour (splitIm.data() + k);
        const V4 xr = er + (wr * or_ - wi * oi);
        const V4 xi = ei + (wr * oi + wi * or_);
        storeFour (data + 2 * k, interleaveLow (xr, xi));
        storeFour (data + 2 * k + 4, interleaveHigh (xr, xi));
    }
    for (; k < half; ++k)
    {
        const float ar = zr[k], ai = zi[k], br = zr[half - k], bi = -zi[half - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float or_ = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
        const float wr = splitRe[(size_t) k], wi = splitIm[(size_t) k];
        data[2 * k] = er + (wr * or_ - wi * oi);
        data[2 * k + 1] = ei + (wr * oi + wi * or_);
    }
    data[0] = z0r + z0i;
    data[1] = 0.0f;
    data[2 * half] = z0r - z0i;
    data[2 * half + 1] = 0.0f;
}

void RealFft::performRealOnlyInverseTransform (float* data) noexcept
{
    const float scale = 1.0f / (float) half;
    const auto place = [this] (int k, float zr, float zi)
    {
        const int r = bitReversed[(size_t) k];
        workRe[(size_t) r] = zr;
        workIm[(size_t) r] = zi;
    };

    // E = (X[k] + conj X[M-k]) / 2, O = W^-k (X[k] - conj X[M-k]) / 2, Z = E + i O; bins 0 and M count
    // by their real parts only.
    {
        const float ar = data[0], br = data[2 * half];
        place (0, 0.5f * (ar + br) * scale, 0.5f * (ar - br) * scale);
    }
    int k = 1;
    for (; k + 3 < half; k += 4)
    {
        using namespace lanes;
        V4 ar, ai, mr, mi;
        deinterleave (data + 2 * k, ar, ai);
        deinterleave (data + 2 * (half - k - 3), mr, mi);
        const V4 br = reverseFour (mr);
        const V4 bi = splat (0.0f) - reverseFour (mi);
        const V4 er = splat (0.5f) * (ar + br), ei = splat (0.5f) * (ai + bi);
        const V4 dr = splat (0.5f) * (ar - br), di = splat (0.5f) * (ai - bi);
        const V4 wr = loadFour (splitRe.data() + k), wi = splat (0.0f) - loadFour (splitIm.data() + k);
        const V4 or_ = wr * dr - wi * di, oi = wr * di + wi * dr;
        const V4 zr = (er - oi) * splat (scale);
        const V4 zi = (ei + or_) * splat (scale);
        for (int i = 0; i < 4; ++i)
            place (k + i, zr[i], zi[i]);
    }
    for (; k < half; ++k)
    {
        const float ar = data[2 * k], ai = data[2 * k + 1];
        const float br = data[2 * (half - k)], bi = -data[2 * (half - k) + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
        const float wr = splitRe[(size_t) k], wi = -splitIm[(size_t) k];
        const float or_ = wr * dr - wi * di, oi = wr * di + wi * dr;
        place (k, (er - oi) * scale, (ei + or_) * scale);
    }
    transformComplex<true>();

    for (int n = 0; n < half; ++n)
    {
        data[2 * n] = workRe[(size_t) n];
        data[2 * n + 1] = workIm[(size_t) n];
    }
}
