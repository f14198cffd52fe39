#pragma once

#include <functional>

// Asked by a stage at its cancellation points (before each row, clustering pass or resonance band);
// true means stop at once. Tests pass a function that never asks to stop.
using AnalysisExitCheck = std::function<bool()>;
