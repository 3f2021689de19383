#include "dsp/db.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace sorvana::dsp {

void power_to_db_inplace(Matrix& S, double ref, double amin, std::optional<double> top_db) {
    if (!(amin > 0)) throw std::invalid_argument("power_to_db: amin must be strictly positive");
    if (top_db && !(*top_db >= 0)) throw std::invalid_argument("power_to_db: top_db must be non-negative");
    // float32 arithmetic as the reference: 10 * log10f(max(amin, S)), shifted by the reference level.
    const float amin_f = static_cast<float>(amin);
    const double ref_db = 10.0 * std::log10(std::max(amin, std::abs(ref)));
    float peak = -std::numeric_limits<float>::infinity();
    for (float& v : S.data) {
        float db = 10.0f * std::log10(std::max(amin_f, v));
        if (ref_db != 0.0) db = static_cast<float>(db - ref_db);
        v = db;
        peak = std::max(peak, db);
    }
    if (top_db && !S.data.empty()) {
        const float floor = static_cast<float>(static_cast<double>(peak) - *top_db);
        for (float& v : S.data) v = std::max(v, floor);
    }
}

Matrix power_to_db(const Matrix& S, double ref, double amin, std::optional<double> top_db) {
    Matrix out = S;
    power_to_db_inplace(out, ref, amin, top_db);
    return out;
}

}  // namespace sorvana::dsp
