// Power to decibels with a floor relative to the matrix maximum. Pure; any thread.
#pragma once

#include "dsp/matrix.h"

#include <optional>

namespace sorvana::dsp {

// 10 log10(max(amin, S)) - 10 log10(max(amin, |ref|)), then raised to at least max - top_db
// (the maximum of the whole matrix) when top_db is set. top_db must be >= 0, amin > 0.
Matrix power_to_db(const Matrix& S, double ref = 1.0, double amin = 1e-10, std::optional<double> top_db = 80.0);

// In place on a matrix the caller owns (avoids a copy of large spectrograms).
void power_to_db_inplace(Matrix& S, double ref = 1.0, double amin = 1e-10, std::optional<double> top_db = 80.0);

}  // namespace sorvana::dsp
