/*
 * vantelo-balance: the Revi Ruzavivu rendering engine of Vantelo.
 *
 * The engine splits the log luminance of an HDR image into base and detail with an
 * edge-preserving filter, maps global contrast and detail, and renders colour through curves,
 * lookup tables and colour-space transforms into an 8- or 16-bit picture.
 *
 * Its whole interface is one flat function, cpp_tm_balancer, called by the tone-mapping library
 * (vantelo-tonemap) once or twice per render. It takes the caller's pixel buffer, the 60-float
 * settings block of the method (tmParam), the geometry record (dim_param_struct) and the
 * threading record (optim_param_struct) of vantelo-core.h, renders into the caller's output
 * buffer and returns an int result code; no exception crosses this interface, and nothing
 * allocated by a call outlives it.
 *
 * Result codes of cpp_tm_balancer:
 *    1  success (also for a statistics request);
 *   -1  the engine reported a failure (one diagnostic line on the standard error stream);
 *   -2  unsupported input depth; nothing was read or written;
 *   -4  out of memory.
 *
 * The engine's classes (namespace TmEngine) are internal to the library and not exported.
 */
#ifndef VANTELO_BALANCE_H
#define VANTELO_BALANCE_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @@SECTION entry (cpp_tm_balancer) */
/* @@END entry */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_BALANCE_H */
