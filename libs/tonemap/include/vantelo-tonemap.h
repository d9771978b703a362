/*
 * vantelo-tonemap: renders a row-planar RGBE HDR image (or an interleaved 8/16-bit or float
 * image) into an 8- or 16-bit picture. Geometry and options come as by-value records
 * (dim_param_struct, optim_param_struct of vantelo-core.h) and the settings as blocks of 60 floats.
 */
#ifndef VANTELO_TONEMAP_H
#define VANTELO_TONEMAP_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @@SECTION frame (records, defaults, input conversion, statistics, shared stages) */
/* @@END frame */

/* @@SECTION vedu (global photoreceptor operator) */
/* @@END vedu */

/* @@SECTION revi (front of the balance engine) */
/* @@END revi */

/* @@SECTION dozevev (gradient-domain operator) */
/* @@END dozevev */

/* @@SECTION vavovave (local Laplacian operator) */
/* @@END vavovave */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_TONEMAP_H */
