/*
 * Checks the lane multiply-adds bit for bit against scalar references worked out row by row.
 * operandTable supplies 32 rows as columns, applyAll runs one operation over them at a chosen lane
 * width, and the first test compares the output with fused for eight lanes and with separate for
 * four lanes and single floats. It also demands at least one row per operation on which the two
 * references differ, since otherwise the comparison would prove nothing. A second test covers the
 * interleaved stores. Eight-lane code is compiled only under PRISMORA_HAS_AVX2_BUILD and runs only
 * after avx2Available returns true.
 */
#include "dsp/simd/Cpu.h"
#include "dsp/simd/Lanes.h"
#include "dsp/simd/LanesEight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// The lane types' multiply-adds: fused (one rounding) in eight lanes, every product rounded on its
// own in four lanes and single floats, with each operand in the role the name gives it. The two
// builds of the convolution keep their bits only while both hold.
namespace
{
struct Operands
{
    float acc, a, b, c, d;
};

enum class Op
{
    multiplyAdd,
    multiplySubtract,
    negatedMultiplyAdd,
    addProductDifference,
    addProductSum
};

// A rounded product that no compiler can fuse into the operation that uses it.
float product (float a, float b)
{
    // Writing to a volatile and reading it back makes the rounding to float happen here, even
    // where the compiler may contract a * b + c.
    volatile float p = a * b;
    return p;
}

// Each std::fma rounds once. The operations with acc nest two, so they round twice: first acc + a
// * b, then the c * d term. That order is part of the expected bits. Negating an operand is exact
// and adds no rounding.
float fused (Op op, const Operands& o)
{
    switch (op)
    {
        case Op::multiplyAdd:
            return std::fma (o.a, o.b, o.c);
        case Op::multiplySubtract:
            return std::fma (o.a, o.b, -o.c);
        case Op::negatedMultiplyAdd:
            return std::fma (-o.a, o.b, o.c);
        case Op::addProductDifference:
            return std::fma (-o.c, o.d, std::fma (o.a, o.b, o.acc));
        case Op::addProductSum:
            return std::fma (o.c, o.d, std::fma (o.a, o.b, o.acc));
    }
    return 0.0f;
}

// With acc, the two products are combined first and acc is added last, whereas fused starts from
// acc. Regrouping these sums can change the last bit and so the result expected of four lanes and
// single floats.
float separate (Op op, const Operands& o)
{
    switch (op)
    {
        case Op::multiplyAdd:
            return product (o.a, o.b) + o.c;
        case Op::multiplySubtract:
            return product (o.a, o.b) - o.c;
        case Op::negatedMultiplyAdd:
            return o.c - product (o.a, o.b);
        case Op::addProductDifference:
            return o.acc + (product (o.a, o.b) - product (o.c, o.d));
        case Op::addProductSum:
            return o.acc + (product (o.a, o.b) + product (o.c, o.d));
    }
    return 0.0f;
}

// The type V selects the overload of each lane function, so one switch serves every width.
// Operations on three operands ignore acc and d. The final return is reached only for a value
// outside Op.
template <typename V> PRISMORA_LANE_INLINE V apply (Op op, V acc, V a, V b, V c, V d) noexcept
{
    using namespace lanes;
    switch (op)
    {
        case Op::multiplyAdd:
            return multiplyAdd (a, b, c);
        case Op::multiplySubtract:
            return multiplySubtract (a, b, c);
        case Op::negatedMultiplyAdd:
            return negatedMultiplyAdd (a, b, c);
        case Op::addProductDifference:
            return addProductDifference (acc, a, b, c, d);
        case Op::addProductSum:
            return addProductSum (acc, a, b, c, d);
    }
    return acc;
}

// One array per operand, so that a lane load can take consecutive rows from a single pointer.
struct Columns
{
    std::vector<float> acc, a, b, c, d;
};

// Inlined, so that the eight-lane build becomes code of the AVX2 function that calls it.
template <typename V> PRISMORA_LANE_INLINE std::vector<float> applyAll (Op op, const Columns& in)
{
    using lanes::loadAs;
    std::vector<float> out (in.a.size());
    // There is no remainder loop, so the row count must be a multiple of the lane count: 32 rows
    // make eight steps of four or four of eight. With 30 rows the last step would run past the end
    // of the vectors.
    for (size_t i = 0; i < out.size(); i += (size_t) lanes::kWidth<V>)
        lanes::storeTo (out.data() + i, apply (op, loadAs<V> (&in.acc[i]), loadAs<V> (&in.a[i]), loadAs<V> (&in.b[i]),
                                               loadAs<V> (&in.c[i]), loadAs<V> (&in.d[i])));
    return out;
}

#if PRISMORA_HAS_AVX2_BUILD
// Call this only after simd::avx2Available() has returned true, as a processor without these
// instructions would fault on them.
PRISMORA_TARGET_AVX2_FMA std::vector<float> applyAllEight (Op op, const Columns& in)
{
    return applyAll<lanes::V8> (op, in);
}
#endif

// Compares representations, so 0.0f and -0.0f count as different although == calls them equal.
bool sameBits (float x, float y) { return std::memcmp (&x, &y, sizeof (float)) == 0; }

// 1 + 2^-12 squared is 1 + 2^-11 + 2^-24, whose last term only a fused multiply-add keeps: for each
// operation some of the first rows give different results fused and rounded apart.
Columns operandTable()
{
    const float e = 1.0f + 0x1p-12f, square = 1.0f + 0x1p-11f;
    // In the first row multiplyAdd gives 2^-24 fused, but 0 apart, because e * e rounds to square.
    // The second row does the same for the two subtracting forms and the third, through acc, for
    // the two with acc. The sixth row is all signed zeros.
    std::vector<Operands> rows {
        { 0.0f, e, e, -square, 0.0f }, { 0.0f, e, e, square, 0.0f },       { -square, e, e, 0.0f, 0.0f },
        { 0.0f, e, e, e, e },          { 1.0f, 3.0f, -0.5f, 2.0f, 0.25f }, { -0.0f, 0.0f, 0.0f, -0.0f, 0.0f },
    };
    // The fixed seed repeats the same rows on every run with a given standard library.
    std::mt19937 rng (23);
    std::uniform_real_distribution<float> dist (-4.0f, 4.0f);
    while (rows.size() < 32)
        rows.push_back ({ dist (rng), dist (rng), dist (rng), dist (rng), dist (rng) });
    Columns columns;
    for (const auto& row : rows)
    {
        columns.acc.push_back (row.acc);
        columns.a.push_back (row.a);
        columns.b.push_back (row.b);
        columns.c.push_back (row.c);
        columns.d.push_back (row.d);
    }
    return columns;
}
} // namespace

TEST (LaneMultiplyAdd, FusedInEightLanesRoundedApartInFourAndOne)
{
    const Columns in = operandTable();
    const struct
    {
        const char* name;
        Op op;
    } ops[] = {
        { "multiplyAdd", Op::multiplyAdd },
        { "multiplySubtract", Op::multiplySubtract },
        { "negatedMultiplyAdd", Op::negatedMultiplyAdd },
        { "addProductDifference", Op::addProductDifference },
        { "addProductSum", Op::addProductSum },
    };
    for (const auto& op : ops)
    {
        const auto four = applyAll<lanes::V4> (op.op, in);
        const auto one = applyAll<float> (op.op, in);
#if PRISMORA_HAS_AVX2_BUILD
        const bool eightLanes = simd::avx2Available();
        // Left empty without AVX2, so eight may be indexed only behind eightLanes.
        const auto eight = eightLanes ? applyAllEight (op.op, in) : std::vector<float> {};
#endif
        int telling = 0; // rows where fusing changes the result
        for (size_t i = 0; i < in.a.size(); ++i)
        {
            const Operands o { in.acc[i], in.a[i], in.b[i], in.c[i], in.d[i] };
            telling += sameBits (fused (op.op, o), separate (op.op, o)) ? 0 : 1;
            EXPECT_TRUE (sameBits (four[i], separate (op.op, o))) << op.name << " four lanes, row " << i;
            EXPECT_TRUE (sameBits (one[i], separate (op.op, o))) << op.name << " one lane, row " << i;
#if PRISMORA_HAS_AVX2_BUILD
            if (eightLanes)
            {
                EXPECT_TRUE (sameBits (eight[i], fused (op.op, o))) << op.name << " eight lanes, row " << i;
            }
#endif
        }
        EXPECT_GT (telling, 0) << op.name << ": no row tells fused from separate rounding";
    }
}

#if PRISMORA_HAS_AVX2_BUILD
namespace
{
PRISMORA_TARGET_AVX2_FMA void interleaveEight (float* out, const float* re, const float* im)
{
    lanes::storeInterleaved (out, lanes::loadEight (re), lanes::loadEight (im));
}
} // namespace
#endif

TEST (LaneMultiplyAdd, InterleavedStoresPairEachRealPartWithItsImaginaryPart)
{
    // Imaginary parts start at 100, so a swapped or shifted lane shows: expected begins 0, 100, 1,
    // 101 and ends 7, 107.
    float re[8], im[8], expected[16];
    for (int i = 0; i < 8; ++i)
    {
        re[i] = (float) i;
        im[i] = (float) (100 + i);
        expected[2 * i] = re[i];
        expected[2 * i + 1] = im[i];
    }
    float four[16] {}, one[16] {};
    // A pair takes two floats, so the output offset is twice the input index: the second group, i
    // = 4, writes from four + 8.
    for (int i = 0; i < 8; i += 4)
        lanes::storeInterleaved (four + 2 * i, lanes::loadFour (re + i), lanes::loadFour (im + i));
    for (int i = 0; i < 8; ++i)
        lanes::storeInterleaved (one + 2 * i, re[i], im[i]);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (four[i], expected[i]) << "four lanes, " << i;
        EXPECT_EQ (one[i], expected[i]) << "one lane, " << i;
    }
#if PRISMORA_HAS_AVX2_BUILD
    // This return ends the whole test, so checks for other widths must come before it.
    if (!simd::avx2Available())
        return;
    float eight[16] {};
    interleaveEight (eight, re, im);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (eight[i], expected[i]) << "eight lanes, " << i;
#endif
}
