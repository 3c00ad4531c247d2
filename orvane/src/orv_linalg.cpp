/* Gaussian elimination with partial pivoting; no allocation. */
#include "orv_linalg.h"

#include <math.h>

int orv_linalg_solve(double *A, double *b, uint64_t n)
{
    uint64_t count = 0;
    /* Any square that does not fit would index outside the caller's matrix. */
    if (!A || !b || n == 0 || __builtin_mul_overflow(n, n, &count))
        return 0;
    double scale = 0.0;
    for (uint64_t i = 0; i < count; i++) {
        double v = fabs(A[i]);
        if (v > scale) /* NaN compares false and is passed over */
            scale = v;
    }
    if (scale == 0.0)
        return 0;
    /* Relative to the entries, so scaling the system changes nothing. */
    const double threshold = scale * 1e-12;
    for (uint64_t k = 0; k + 1 < n; k++) {
        uint64_t pivot = k;
        double best = fabs(A[k * n + k]);
        for (uint64_t r = k + 1; r < n; r++) {
            double v = fabs(A[r * n + k]);
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        if (!(best >= threshold))
            return 0;
        if (pivot != k) {
            for (uint64_t c = 0; c < n; c++) {
                double t = A[k * n + c];
                A[k * n + c] = A[pivot * n + c];
                A[pivot * n + c] = t;
            }
            double t = b[k];
            b[k] = b[pivot];
            b[pivot] = t;
        }
        const double *row_k = A + k * n;
        for (uint64_t r = k + 1; r < n; r++) {
            double *row_r = A + r * n;
            double f = row_r[k] / row_k[k];
            for (uint64_t c = k; c < n; c++)
                row_r[c] -= f * row_k[c];
            b[r] -= f * b[k];
        }
    }
    if (!(fabs(A[(n - 1) * n + (n - 1)]) >= threshold))
        return 0;
    for (uint64_t j = n; j-- > 0;) {
        double sum = b[j];
        for (uint64_t c = j + 1; c < n; c++)
            sum -= A[j * n + c] * b[c];
        b[j] = sum / A[j * n + j];
    }
    return 1;
}
