/* Dense linear systems for the small least-squares fits. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Solves A x = b in place (A row-major n x n, destroyed; b becomes x).
   1 when solved, 0 when the system is singular relative to its largest entry. */
int orv_linalg_solve(double *A, double *b, uint64_t n);

#ifdef __cplusplus
}
#endif
