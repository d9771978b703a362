/* The flat interfaces as outside programs are written against them: every function of the core,
 * noise-reduction and colour-adjustment libraries, of the tone-mapping frame and of the Vedu, Revi
 * and Dozevev entries, of the JPEG, TIFF and RAW readers and of the JPEG writer, with its result
 * type and its argument types in their order. A declaration that drifts from the table stops this
 * file from compiling (int for a 64-bit count, a swapped pointer, a lost argument); a function
 * that is declared but not exported stops it from linking, or from loading with every symbol bound
 * at start-up. A deliberate change of an interface changes its line here too. */
#include <vantelo/vantelo-coloradjust.h>
#include <vantelo/vantelo-core.h>
#include <vantelo/vantelo-denoise.h>
#include <vantelo/vantelo-jpeg.h>
#include <vantelo/vantelo-raw.h>
#include <vantelo/vantelo-tiff.h>
#include <vantelo/vantelo-tonemap.h>

#include <stddef.h>
#include <stdio.h>

#pragma GCC diagnostic error "-Wincompatible-pointer-types"

/* Named here because a row's types are macro arguments, and `DivideWork` takes a pointer to a
   function that receives one `void *` and returns a `void *`. A typedef adds no new type, so the
   row still matches a header that spells the same pointer out in full. Changing the result or the
   parameter here makes the `DivideWork` row fail to compile. */
typedef void *(*SliceFn)(void *);

/* Rows have the form X(result, name, (arguments)). The inner parentheses keep the commas of the
   argument list inside one macro argument; without them X would receive too many. With `PIN` as X,
   the `lim16` row becomes `static int(*const pin_lim16) (int64_t) = lim16;`. The exact type
   matters there: an ordinary call would quietly convert between `int` and `int64_t`, while two
   function pointer types that differ in this way are incompatible. The same holds for results, as
   with `fget4m` giving `int` and `fget8m` giving `int64_t`. */
#define CORE_FRAME(X)                                                   \
  X(int, progress, (ProgressCallback, float))                           \
  X(void, DivideWork, (int, int, int, SliceFn, void *, size_t))         \
  X(int, plafond, (int, int))                                           \
  X(int, coupeh, (int, float))                                          \
  X(int, lim8, (int))                                                   \
  X(int, lim16, (int64_t))                                              \
  X(unsigned char, lim8f, (float))                                      \
  X(unsigned char, lim8int, (int))                                      \
  X(int, clipvar, (int, double))                                        \
  X(int, fclipvar, (float, double))                                     \
  X(int, verifPercentile, (const int *, int, int))                      \
  X(int, fget4m, (FILE *))                                              \
  X(int64_t, fget8m, (FILE *))                                          \
  X(int, sget4, (const unsigned char *))                                \
  X(int, kxmemcpyint, (void *, int, const void *, size_t, size_t))      \
  X(int, extractbuf, (int, size_t, const void *, void *))               \
  X(int, loadbuf, (int, size_t, const void *, void *))                  \
  X(int, vl_deletef, (const char *))                                    \
  X(int, vl_checkfolder, (const char *))                                \
  X(int, vl_makefolder, (const char *, const char *))                   \
  X(int64_t, save_buffer, (const char *, const void *, size_t))         \
  X(int, load_buffer, (const char *, void *, size_t, size_t *))

/* The whole list is one logical line, so every row except the last must end in a backslash,
   including the lines of a row that is split in two. A row added at the bottom needs a backslash
   on the row before it, or it falls outside the macro. `char *` and `unsigned char *` are distinct
   types in C, so exchanging the string and the byte pointer of `extract_profile` is caught.
   `exp_lut` and `exp_lut_old` differ by the trailing `int`, so neither can stand in for the other. */
#define CORE_FILES(X)                                                                          \
  X(int, rgbe_end_of_header, (const char *, int))                                              \
  X(int, rgbe_dim, (const char *, float *, int *))                                             \
  X(int, extract_rgbe_exif, (const char *, int *))                                             \
  X(int, vl_io_read_rgbe, (int, int, const char *, unsigned char *))                           \
  X(int, decomp2, (const char *, int *, unsigned char *))                                      \
  X(int, vl_io_read_preview_rgbe, (int, int, int, int, const char *, unsigned char *))         \
  X(int, exp_lut, (float *, int))                                                              \
  X(int, exp_lut_old, (float *))                                                               \
  X(int, vl_io_rgbe_write,                                                                     \
    (const char *, int, int, const int *, const float *, const char *, const unsigned char *)) \
  X(int, vl_write_strip_rgbe,                                                                  \
    (const char *, int, int, int, int, const float *, const unsigned char *))                  \
  X(int, getPsdInfo, (const char *, int *))                                                    \
  X(int, psd_profile, (const char *, unsigned char *))                                         \
  X(int, load_psd, (int, const char *, const int *, int, void *))                              \
  X(float, morder2float, (const unsigned char *))                                              \
  X(float, readfloat, (int, FILE *))                                                           \
  X(int, getTiffInfo, (const char *, int *))                                                   \
  X(int, fp2rgbe, (const char *, const int *, float *, float *, float *, unsigned char *))     \
  X(int, fp_save, (const char *, int, int, int, const unsigned char *))                        \
  X(int, vlbmp_dim, (const char *, int *))                                                     \
  X(int, extract_profile, (const char *, unsigned char *))

/* `const` behind a pointer is part of the function type: if `mediane_images` lost it on its `const
   unsigned char *`, the row would stop compiling. The place of a lone `float` among integers is
   held too, as in `vl_hdr_merge`, where it is the seventh argument; moving it to sixth gives
   another type. The `deghost21a` and `fusion21a` rows, and likewise `deghost21` and `fusion21`,
   carry the same types because `main` requires each pair to be one function. Change both rows of a
   pair together. */
#define CORE_MERGE(X)                                                                          \
  X(int, get_ev, (int, float *))                                                               \
  X(int, guess_ev, (int, int, int *, float *, float))                                          \
  X(int, mediane_images, (int, int, int, int, int, int, const unsigned char *, int *))         \
  X(int, fClassementCroissant, (int, const float *, int *))                                    \
  X(int, classementImages, (int, int, int, int, int, const unsigned char *, int *, int *))     \
  X(int, overexposureLevel, (int, int, int, int, int, const unsigned char *, int *))           \
  X(int, constant_exif, (int *, const int *))                                                  \
  X(int, rempliPenteExposition, (float *))                                                     \
  X(int, new_bad_guess_ev, (int, int, int *, float *, float))                                  \
  X(int, vl_hdr_merge,                                                                         \
    (ProgressCallback, int, int, int, int, int, float, int, int, float *, float *,             \
     const unsigned char *, float *, unsigned char *))                                         \
  X(int, trc_from_profile, (const unsigned char *, int, float *))                              \
  X(int, gen_courbe, (int, float *, float))                                                    \
  X(int, moy_image, (int, int, int, int, int, const unsigned char *))                          \
  X(int, mid_im, (int, const int *))                                                           \
  X(int, calc_courbe,                                                                          \
    (int, int, int, int, int, const float *, const unsigned char *, float *))                  \
  X(int, vl_ghost_detect,                                                                      \
    (const float *, int, int, int, int, int, float, int, float *, const unsigned char *,       \
     unsigned char *))                                                                         \
  X(int, deghost21a,                                                                           \
    (int, int, int, int, int, int, int, int, int, const float *, unsigned char *))             \
  X(int, deghost21, (int, int, int, int, int, unsigned char *))                                \
  X(int, fusion21a,                                                                            \
    (int, int, int, int, int, int, int, int, int, const float *, unsigned char *))             \
  X(int, fusion21, (int, int, int, int, int, unsigned char *))                                 \
  X(int, deghost22b, (int, int, int, int, int, const unsigned char *, unsigned char *))

/* `mt_rand_data` and `mt_rand_int_t` come from the library headers, so these rows follow whatever
   those names are defined as: a change inside the typedef passes unnoticed, while a function that
   stops using an equivalent type does not. `void` results are held as firmly as the others, so
   giving `rgb2hsl` an `int` status would need its row changed. */
#define CORE_COLOUR(X)                             \
  X(void, mt_init, (mt_rand_data *))               \
  X(mt_rand_int_t, mt_random, (mt_rand_data *))    \
  X(void, kelvin2XYZ, (int, float *))              \
  X(int, rgb2hsl_norm, (const float *, float *))   \
  X(void, rgb2hsl, (int, const float *, float *))  \
  X(float, hue2rgb, (float, float, float))         \
  X(void, hsl2rgb, (int, const float *, float *))

/* An ordinary call converts `void *` and `unsigned char *` into each other silently, but function
   types that differ in this way are incompatible, so the choice made for each buffer is fixed
   here. What the rows cannot see is meaning: exchanging two neighbouring `int` arguments, such as
   the first two of `copyImageRows`, leaves the type as it was and still compiles. Such a change
   has to be caught by tests that call the function. The four `uint64_t` of `rgbe2float` would be
   caught if one became `int`. */
#define CORE_BUFFERS(X)                                                                        \
  X(int, from16to8, (int, int, int, int, void *))                                              \
  X(int, from16to8copy, (int, int, int, int, const void *, unsigned char *))                   \
  X(int, load16to8, (int, int, int, int, int, const void *, unsigned char *))                  \
  X(int, generateOriginalFrom16Bit, (int, int, int, int, int, const void *, unsigned char *))  \
  X(int, copyImageRows, (int, int, int, int, const void *, void *))                            \
  X(int, copyAndConvertImageRows, (int, int, int, int, int, int, int, const void *, void *))   \
  X(int, loadrows, (int, int, int, int, int, int, const void *, void *))                       \
  X(int, fillRowStride, (int, int, int, int, int, int, const void *, void *))                  \
  X(int, bgr2rgb, (int, int, int, int, int, void *))                                           \
  X(int, applyGammaToHDR, (int, int, const float *, int, const unsigned char *, unsigned char *)) \
  X(int, getTonemappedRep,                                                                     \
    (int, int, const float *, const unsigned char *, unsigned char *, float))                  \
  X(int, generateOriginalFromHDR,                                                              \
    (int, int, int, int, const float *, const unsigned char *, float, float, float,            \
     unsigned char *))                                                                         \
  X(int, rgbe2float,                                                                           \
    (const unsigned char *, const float *, uint64_t, uint64_t, uint64_t, uint64_t, float *))   \
  X(int, vl_downsample, (int, int, int, int, int, int, int, int, const void *, void *))        \
  X(int, downsample_decimate,                                                                  \
    (int, int, int, int, int, int, int, int, int, int, const void *, void *))                  \
  X(void, zoom2, (int, int, int, int, int, int, float, int, int, const void *, unsigned char *)) \
  X(int, zoom_cm,                                                                              \
    (int, int, int, int, int, int, float, int, int, const float *, const void *,               \
     unsigned char *))                                                                         \
  X(int, retaille,                                                                             \
    (int, int, int, int, int, int, int, const unsigned char *, unsigned char *))               \
  X(int, extract_basepreview,                                                                  \
    (int, int, int, int, int, int, int, int, const void *, void *, void *))                    \
  X(uint64_t, pyram_len2, (int, int))                                                          \
  X(int, vl_short_downsample, (int, int, int, int, int, int, size_t, size_t, int16_t *))       \
  X(int, vl_uchar_downsample, (int, int, int, int, int, int, size_t, size_t, unsigned char *)) \
  X(int, vl_short_diff, (int, int, int, int, int, int, const int16_t *, int16_t *))            \
  X(int, vl_short_upsample, (int, int, int, int, int, int, const int16_t *, int16_t *))        \
  X(int, vl_uchar_diff,                                                                        \
    (int, int, int, int, int, int, const unsigned char *, unsigned char *))                    \
  X(int, vl_uchar_upsample,                                                                    \
    (int, int, int, int, int, int, const unsigned char *, unsigned char *))                    \
  X(int, vl_downtower, (int, int, int, int, int, int, const unsigned char *, unsigned char *)) \
  X(int, vl_rotate, (int, int, int, int, int, const void *, void *))                           \
  X(int, rot_ldr, (int, int, int, int, int, int, int, const void *, void *))                   \
  X(int, rot_hdr, (int, int, int, const unsigned char *, unsigned char *))                     \
  X(int, crop_ldr, (int, int, int, int, int, int, int, int, const void *, void *))             \
  X(int, crop_hdr, (int, int, int, int, int, const unsigned char *, unsigned char *))          \
  X(int, extract_crop,                                                                         \
    (int, int, int, int, int, int, int, int, int, int, const void *, void *))

/* The argument count is held as well as the types: `getDenoiseTileInfo` takes six `int` values and
   then eight `int *`, and dropping or adding one breaks its row. `mem4denoise` must keep returning
   `size_t`, since an `int` result could not express a size above 2147483647 where `int` has 32
   bits. */
#define DENOISE(X)                                                                             \
  X(int, nr_def, (float *))                                                                    \
  X(void, getDenoiseTileInfo,                                                                  \
    (int, int, int, int, int, int, int *, int *, int *, int *, int *, int *, int *, int *))    \
  X(size_t, mem4denoise, (int, int, int, int))                                                 \
  X(int, denoise2,                                                                             \
    (int, int, int, int, int, int, int, float *, unsigned char *, const unsigned char *,       \
     unsigned char *))                                                                         \
  X(int, denoise1, (int, int, int, int, int, int, unsigned char *, unsigned char *))

/* `dim_param_struct` is passed by value here, second in `vl_adjust_colors` and seventh in
   `vl_blend`. The rows hold the struct's type but not its contents: a field added in the header
   still compiles, although programs built against the earlier layout would then pass a different
   object. The plain `float *` arguments are deliberate parts of the type too, so adding `const` to
   one in the header means changing its row. */
#define COLORADJUST(X)                                                                         \
  X(int, has_color_param, (int, float *))                                                      \
  X(int, getColorAdjustmentLUTs,                                                               \
    (int, float *, int, int, float *, float *, float *, float *, float *))                     \
  X(int, rgb2hsv_norm, (float *, float *))                                                     \
  X(int, vl_adjust_colors,                                                                     \
    (int, dim_param_struct, int, int, float *, unsigned char *, unsigned char *))              \
  X(int, vl_blend,                                                                             \
    (int, int, float *, float *, unsigned char *, unsigned char *, dim_param_struct,           \
     unsigned char *))

/* The two `init_` functions take the address of a struct, while `tm_simple`, `vl_tm_balancer` and
   `vl_tm_enhancer` take both structs by value, so the two styles cannot be exchanged unnoticed.
   Position counts as well: `tm_simple` has `optim_param_struct` sixth, the other two have it
   directly after `dim_param_struct`. `param2slider` and `slider2param` differ in their first
   argument, `float` against `int`, which a plain call would convert without complaint. */
#define TONEMAP(X)                                                                             \
  X(void, init_optim_param, (optim_param_struct *))                                            \
  X(void, init_dim_param, (dim_param_struct *))                                                \
  X(int, tmparam_default, (int, int, float *))                                                 \
  X(int, camcurve, (int, int, float *))                                                        \
  X(int, convert_to_rgbe,                                                                      \
    (int, int, int, int, int, int, float *, unsigned char *, unsigned char *))                 \
  X(int, decomp_rle, (const char *, int *, unsigned char *))                                   \
  X(int, rgb_interleaved2color_planes, (dim_param_struct, char *, unsigned char *))            \
  X(int, get_log_lum, (int, int, int, int, int, float *, float *, float *, float *))           \
  X(int, param2slider, (float, double))                                                        \
  X(int, slider2param, (int, double))                                                          \
  X(int, extract_qv,                                                                           \
    (int, int, int, int, int, int, int, int, unsigned char *, unsigned char *))                \
  X(int, extract_zoom,                                                                         \
    (int, int, int, int, int, int, int, int, int, int, unsigned char *, unsigned char *))      \
  X(int, copie_mem, (unsigned char *, int, unsigned char *))                                   \
  X(int, logMinMaxMoy, (int, int, float *, unsigned char *, float *))                          \
  X(int, log_histo, (size_t, int, float, float, float *, int *))                               \
  X(int, percentile, (float, size_t, int, int *))                                              \
  X(int, histo4preview, (int, int, int, int, int, unsigned char *, int *))                     \
  X(int, tm_simple,                                                                            \
    (dim_param_struct, float *, unsigned char *, float *, float *, optim_param_struct,         \
     unsigned char *, unsigned char *))                                                        \
  X(int, vl_tm_balancer,                                                                       \
    (dim_param_struct, optim_param_struct, int, float *, unsigned char *, char *,              \
     unsigned char *, unsigned char *))                                                        \
  X(int, mem4enhancer, (int, dim_param_struct, float *, size_t *, size_t *))                   \
  X(int, vl_tm_enhancer,                                                                       \
    (int, dim_param_struct, optim_param_struct, float *, unsigned char *, float *, float *,    \
     float *, ProgressCallback, char *, char *))                                               \
  X(int, tm_dim, (int, int, float *, int64_t *))

/* Most rows here begin with a `const char *`, but `raw_convert` puts an `int` before it and
   `vlread_jpg_thumbnail` starts from bytes in memory. In `raw_convert` the `const int *` and the
   `int *` after it differ by `const` alone, which is enough for a swap to be caught. The
   neighbouring `const int *` arguments of `VLwritejpg` have the same type, so a swap of those two
   is not. */
#define READERS(X)                                                                             \
  X(int, infojpg, (const char *, int *))                                                       \
  X(int, jpg_profile, (const char *, unsigned char *))                                         \
  X(int, VLreadjpgflat, (const char *, unsigned char *))                                       \
  X(int, VLreadjpg4dib, (const char *, int, unsigned char *))                                  \
  X(int, vlread_jpg_thumbnail,                                                                 \
    (const unsigned char *, int, int, int *, int *, int *, int *, unsigned char *))            \
  X(int, VLwritejpg,                                                                           \
    (const char *, int, const int *, int, const unsigned char *, const int *, const int *, int,  \
     const unsigned char *, int, const float *, const unsigned char *))                        \
  X(int, infotif, (const char *, int, int *))                                                  \
  X(int, tif_profile, (const char *, int, unsigned char *))                                    \
  X(int, VLreadtifflat, (const char *, int, int, int, int, int, unsigned char *))              \
  X(int, VLreadtif4dib, (const char *, int, int, int, int, int, int, unsigned char *))         \
  X(int, vl_read_strip_tif,                                                                    \
    (const char *, int, int, int, int, int, int, int, unsigned char *))                        \
  X(int, get_raw_info, (const char *, float *, int *))                                         \
  X(int, raw_convert, (int, const char *, const int *, int *, int, int, int, unsigned char *))

/* The groups are joined with no separator because the macro passed as X brings its own: `PIN` ends
   in a semicolon, `ENTRY` in a comma. A new group must be added here, or its rows are never
   expanded and nothing in them is checked. */
#define ALL(X) \
  CORE_FRAME(X) CORE_FILES(X) CORE_MERGE(X) CORE_COLOUR(X) CORE_BUFFERS(X) DENOISE(X) \
  COLORADJUST(X) TONEMAP(X) READERS(X)

/* Each function is taken into a pointer of exactly the listed type. */
#define PIN(ret, name, args) static ret(*const pin_##name) args = name;
ALL(PIN)

#define ENTRY(ret, name, args) {#name, (void (*)(void))pin_##name},
static const struct {
  /* Made from the row with `#name`, so the message shows the spelling used in the table. It points
     to a string literal, which lives as long as the program. */
  const char *name;
  /* One common type lets functions of different signatures share an array. C allows a function
     pointer to be converted like this, but calling through the wrong type is undefined, so this
     value may be compared with null and nothing more. */
  void (*fn)(void);
} entries[] = {ALL(ENTRY)};

/* Runs the checks that need a loaded program. It calls none of the listed functions, so it needs
   no images or other input; an ordinary missing symbol has already stopped the link or the
   start-up before this point. */
int main(void) {
  /* Counts failures of both checks below, so that one run reports them all instead of stopping at
     the first. */
  int unbound = 0;
  /* The bound comes from the array itself, so a new row in a group is covered without a count to
     update. */
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
    /* A function that is defined has a non-null address. Null can appear where a symbol is
       declared weak and no library supplies it, a case that linking and loading let through. */
    if (!entries[i].fn) {
      fprintf(stderr, "%s is not bound\n", entries[i].name);
      ++unbound;
    }
  }
  /* The fusion's names of the pyramid reduce are the deghosting ones, not copies. */
  if ((void *)fusion21a != (void *)deghost21a || (void *)fusion21 != (void *)deghost21) {
    /* The comparison is by address, so two functions with equal behaviour but separate definitions
       are reported here. The `||` gives one message and one count even when both pairs differ. */
    fprintf(stderr, "fusion21a / fusion21 are not deghost21a / deghost21\n");
    ++unbound;
  }
  /* The count is reduced to 0 or 1 because POSIX systems keep just the low eight bits of an exit
     status: a count of 256 returned directly would read as success. */
  return unbound ? 1 : 0;
}
