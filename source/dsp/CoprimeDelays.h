#pragma once

// Whole-sample delay lengths that share no common factor. Delays with a common factor put their
// resonances on a shared grid of frequencies, which a listener hears as a comb; lengths that are
// pairwise coprime spread them out. Pure and deterministic; no allocation, so the audio thread may
// call it.
class CoprimeDelays
{
public:
    // How far a snapped length may stray from the wanted one: 1 % or 3 samples, whichever is larger.
    static double toleranceFor (double wantedSamples) noexcept;

    // Whether a and b (both >= 1) have no common factor other than 1.
    static bool coprime (int a, int b) noexcept;

    // Whether n has no prime factor below smallestFactor.
    static bool rough (int n, int smallestFactor) noexcept;

    // For each of the count wanted lengths (in samples), in order: the integer in [1, maxLength] nearest
    // to it (the lower on a tie) that is coprime to every length of fixed and to every length already
    // chosen. With smallestFactor above 2, a length within the tolerance that also has no prime factor
    // below it is preferred: such lengths, used as fixed ones, leave the most room to later sets. With
    // lean (per length -1, 0 or +1), a length that leans is searched from that end of its tolerance
    // inwards, so that it lies as far from the wanted one as the tolerance allows. Only where nothing
    // within the tolerance qualifies does the search go further, nearest first. A wanted length that is
    // not a number, or out of range, is taken as the nearest end of the range; should no integer of the
    // range qualify, the nearest integer is used as it is.
    static void snap (const double* wanted, int count, const int* fixed, int fixedCount, int maxLength, int* out,
                      int smallestFactor = 2, const int* lean = nullptr) noexcept;
};
