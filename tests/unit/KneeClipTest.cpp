#include "dsp/SoftClip.h"
#include "dsp/simd/LaneMaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
struct Curve
{
    const char* name;
    float (*scalar) (float);
    lanes::V4 (*four) (lanes::V4);
    float knee;
    float ceiling;
};

const Curve kCurves[] = {
    { "lines", feedbackSaturation, lanes::feedbackSaturation<lanes::V4>, 2.0f, 4.0f },
    { "wet", wetClip, lanes::wetClip<lanes::V4>, 1.0f, 1.625f },
};

bool sameBits (float a, float b)
{
    std::uint32_t x = 0, y = 0;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

// Values within the knee: a fine grid, the knee itself, tiny and random ones.
std::vector<float> insideKnee (float knee)
{
    std::vector<float> values { 0.0f, 1.0e-30f, 1.0e-7f, knee, std::nextafter (knee, 0.0f) };
    for (int i = 0; i <= 4000; ++i)
        values.push_back (knee * (float) i / 4000.0f);
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> dist (0.0f, knee);
    for (int i = 0; i < 4000; ++i)
        values.push_back (dist (rng));
    const size_t positive = values.size();
    for (size_t i = 0; i < positive; ++i)
        values.push_back (-values[i]);
    return values;
}
} // namespace

// Below the knee both curves give x itself, bit for bit, in the scalar and the four-lane builds: a
// signal there gains no harmonics.
TEST (KneeClip, IsTheIdentityBelowTheKnee)
{
    for (const auto& curve : kCurves)
    {
        int wrong = 0;
        const auto values = insideKnee (curve.knee);
        for (size_t i = 0; i + 4 <= values.size(); i += 4)
        {
            const lanes::V4 in = lanes::loadFour (values.data() + i);
            const lanes::V4 out = curve.four (in);
            for (int lane = 0; lane < 4; ++lane)
            {
                const float x = values[i + (size_t) lane];
                wrong += curve.scalar (x) == x ? 0 : 1;
                wrong += sameBits (out[lane], curve.scalar (x)) ? 0 : 1;
            }
        }
        EXPECT_EQ (wrong, 0) << curve.name;
        // Just past the knee the curve has left the identity, but only just.
        const float past = curve.knee * 1.5f;
        EXPECT_LT (curve.scalar (past), past) << curve.name;
        EXPECT_GT (curve.scalar (past), curve.knee) << curve.name;
    }
}

// Beyond the knee the curve is odd, rising, smooth (the slope starts at 1 and falls without jumps),
// stays below its ceiling (within rounding) and reaches it at knee + 2 headroom; infinities give the ceiling and a NaN
// stays a NaN.
TEST (KneeClip, BendsSmoothlyAndStaysBounded)
{
    for (const auto& curve : kCurves)
    {
        const float headroom = curve.ceiling - curve.knee;
        const float step = headroom / 20000.0f;
        float previous = curve.scalar (curve.knee);
        float previousSlope = 1.0f;
        float largestSlopeChange = 0.0f;
        int wrong = 0;
        for (int i = 1; i <= 80000; ++i)
        {
            const float x = curve.knee + step * (float) i;
            const float y = curve.scalar (x);
            const float slope = (y - previous) / step;
            // Where the curve has all but flattened, rounding may step back or past the ceiling by an ulp.
            const float ulps = 1.0e-6f * curve.ceiling;
            wrong += y >= previous - ulps && y <= curve.ceiling + ulps && slope <= 1.0f + 1.0e-2f ? 0 : 1;
            wrong += sameBits (curve.scalar (-x), -y) ? 0 : 1;
            largestSlopeChange = std::max (largestSlopeChange, std::abs (slope - previousSlope));
            previous = y;
            previousSlope = slope;
        }
        EXPECT_EQ (wrong, 0) << curve.name;
        // A kink would show as a jump of the slope between neighbouring steps; the slope falls from 1
        // to 0 over 2 headrooms, so each step changes it by 1/40000.
        EXPECT_LT (largestSlopeChange, 2.0e-2f) << curve.name;
        EXPECT_NEAR ((curve.scalar (curve.knee + 1.0e-3f * headroom) - curve.knee) / (1.0e-3f * headroom), 1.0f,
                     1.0e-3f)
            << curve.name;

        EXPECT_EQ (curve.scalar (curve.knee + 2.0f * headroom), curve.ceiling) << curve.name;
        EXPECT_EQ (curve.scalar (1.0e30f), curve.ceiling) << curve.name;
        EXPECT_EQ (curve.scalar (std::numeric_limits<float>::infinity()), curve.ceiling) << curve.name;
        EXPECT_EQ (curve.scalar (-std::numeric_limits<float>::infinity()), -curve.ceiling) << curve.name;
        EXPECT_TRUE (std::isnan (curve.scalar (std::numeric_limits<float>::quiet_NaN()))) << curve.name;
        const lanes::V4 odd =
            curve.four (lanes::V4 { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -1.0e30f, curve.knee * 1.5f });
        EXPECT_TRUE (std::isnan (odd[0])) << curve.name;
        EXPECT_EQ (odd[1], curve.ceiling) << curve.name;
        EXPECT_EQ (odd[2], -curve.ceiling) << curve.name;
        EXPECT_TRUE (sameBits (odd[3], curve.scalar (curve.knee * 1.5f))) << curve.name;
    }
}
