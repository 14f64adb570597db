/* vorn.h: the host library interface that a plug-in sees.
 *
 * A plug-in is a program of its own. The host program `vorn` starts it with one end of a
 * socket pair on its command line; the plug-in's `main` hands argc and argv unchanged to
 * `vorn_main`, which speaks with the host and calls the plug-in back through the entry
 * points of the record `PLUG_IN_INFO` that the plug-in defines.
 *
 * Every call below is made from the plug-in's one thread, between the moment `vorn_main`
 * calls an entry point and the moment that entry point returns. Strings passed in are
 * zero-terminated and stay the caller's; strings handed out belong to the library and stay
 * valid until `vorn_main` returns.
 *
 * The header is C-compatible, so that plug-ins in C can use the library too.
 */
#pragma once

#include <stdint.h>

#define VORN_PROTOCOL_VERSION 2 /* the wire protocol's version, told in the handshake */

#ifdef __cplusplus
extern "C" {
#endif

/* Argument and return value types. */
enum { ARG_INT32 = 0, ARG_FLOAT = 3, ARG_IMAGE = 13, ARG_DRAWABLE = 16, ARG_STATUS = 21 };

/* Status codes, the value of an ARG_STATUS return. */
enum { RESULT_EXEC_ERROR = 0, RESULT_CALL_ERROR = 1, RESULT_SUCCESS = 3 };

/* Run modes, argument 0 of every plug-in procedure. */
enum { MODE_INTERACTIVE = 0, MODE_NONINTERACTIVE = 1, MODE_LAST_VALUES = 2 };

/* Procedure kinds for vorn_install_procedure. */
enum { PROC_KIND_PLUGIN = 1 };

/* One argument or return value: the type code at byte 0, the value at byte 8
 * (an int32 or a double at the start of 16 data bytes). 24 bytes. */
typedef struct ProcParam {
  int32_t type;
  union {
    int32_t d_int32; /* ARG_INT32, ARG_IMAGE, ARG_DRAWABLE, ARG_STATUS */
    double d_float;  /* ARG_FLOAT */
    unsigned char d_bytes[16];
  } data;
} ProcParam;

/* The definition of one argument or return value, passed at registration. */
typedef struct ProcParamDef {
  int32_t type;
  const char *name;
  const char *description;
} ProcParamDef;

/* A drawable of the current image, as vorn_drawable_get hands it out. The plug-in reads
 * id, width, height and bpp; the rest is the library's. The record belongs to the library
 * and stays valid until vorn_main returns; the plug-in never frees it. */
typedef struct HostDrawable {
  int32_t id;
  uint32_t width;
  uint32_t height;
  uint32_t bpp; /* bytes per pixel: 3 (RGB) or 4 (RGBA) from the vorn host */
  void *priv;   /* the library's: the mapped pixels and shadow */
} HostDrawable;

/* A rectangle of a drawable through which rows are read or written. The caller holds the
 * record (on its stack, say) and never reads its fields; vorn_pixel_rgn_init fills it. */
typedef struct PixelRegion {
  HostDrawable *drawable;
  int32_t x, y, width, height; /* the region, in drawable coordinates */
  int32_t dirty;
  int32_t shadow;
} PixelRegion;

/* Entry points of a plug-in. */
typedef void (*VornInitProc)(void);
typedef void (*VornQuitProc)(void);
typedef void (*VornQueryProc)(void);
/* name: the invoked procedure; args: arg_count values, the library's, valid during the
 * call; the plug-in sets *result_count and *results to an array that it owns and that
 * stays valid after the call returns (a module-level array, say). */
typedef void (*VornRunProc)(const char *name, int32_t arg_count, const ProcParam *args,
                            int32_t *result_count, ProcParam **results);

/* The four entry points, in this order. Null hooks are skipped. */
typedef struct PlugInInfo {
  VornInitProc init_proc;   /* start-up hook, before query or run */
  VornQuitProc quit_proc;   /* shut-down hook, after query or run */
  VornQueryProc query_proc; /* registration: calls vorn_install_procedure */
  VornRunProc run_proc;     /* one invocation of a registered procedure */
} PlugInInfo;

/* Defined by the plug-in, read by vorn_main. */
extern const PlugInInfo PLUG_IN_INFO;

/* Runs the conversation with the host and calls the entries of PLUG_IN_INFO. The result is
 * the process exit status: 0 after a conversation that ended well. Started without a host
 * connection it prints how to run the plug-in through `vorn` and returns non-zero. */
int vorn_main(int argc, char **argv);

/* Registers a procedure; only from query_proc. args holds n_args definitions; returns holds
 * n_returns definitions and may be null when n_returns is 0. */
void vorn_install_procedure(const char *name, const char *blurb, const char *help,
                            const char *author, const char *copyright, const char *date,
                            const char *menu_path, const char *image_types, int32_t kind,
                            int32_t n_args, int32_t n_returns, const ProcParamDef *args,
                            const ProcParamDef *returns);

/* Stored data: bytes kept by the host between runs under a key.
 * vorn_get_data_size: the number of bytes stored under key, 0 when none.
 * vorn_get_data: copies the stored bytes into dest, which must hold vorn_get_data_size(key)
 * bytes; leaves dest untouched when nothing is stored.
 * vorn_set_data: stores nbytes bytes from src under key. */
uint32_t vorn_get_data_size(const char *key);
void vorn_get_data(const char *key, void *dest);
void vorn_set_data(const char *key, const void *src, uint32_t nbytes);

/* Drawables. vorn_drawable_get: the drawable with this id, or null when the host has no such
 * drawable. The other calls take the id of a drawable that exists.
 * vorn_drawable_mask_bounds: the selection's bounding box, x2 and y2 exclusive; the whole
 * drawable when nothing is selected. Returns non-zero when there is a selection. */
HostDrawable *vorn_drawable_get(int32_t drawable_id);
int32_t vorn_drawable_mask_bounds(int32_t drawable_id, int32_t *x1, int32_t *y1, int32_t *x2,
                                  int32_t *y2);
int32_t vorn_drawable_has_alpha(int32_t drawable_id);

/* Pixel regions. Rows are width * bpp bytes, rectangles rows laid end to end; coordinates
 * are drawable coordinates. Reads see the drawable's current pixels, or the shadow's when the
 * region was made with shadow 1. Writes need a region made with dirty 1 and shadow 1: they go
 * to the shadow, and the drawable changes only when the shadow is merged (the plug-in cannot
 * write the drawable itself). A request outside the region or the drawable reads and writes nothing
 * and prints a diagnostic on standard error. */
void vorn_pixel_rgn_init(PixelRegion *region, HostDrawable *drawable, int32_t x, int32_t y,
                         int32_t width, int32_t height, int32_t dirty, int32_t shadow);
void vorn_pixel_rgn_get_rect(PixelRegion *region, unsigned char *buffer, int32_t x, int32_t y,
                             int32_t width, int32_t height);
void vorn_pixel_rgn_get_row(PixelRegion *region, unsigned char *buffer, int32_t x, int32_t y,
                            int32_t width);
void vorn_pixel_rgn_set_row(PixelRegion *region, const unsigned char *buffer, int32_t x, int32_t y,
                            int32_t width);

/* The host's tile width in pixels, and a hint for the number of tiles to cache. */
uint32_t vorn_tile_width(void);
void vorn_tile_cache_ntiles(uint32_t ntiles);

/* Progress: a label, then fractions from 0.0 to 1.0. These only report; they do not wait. */
void vorn_progress_init(const char *label);
void vorn_progress_update(double fraction);

/* The end of a pass: flush the drawable's written rows, merge the shadow into the drawable
 * inside the selection (undo non-zero: the change can be undone as one step), mark the area
 * changed, and have the displays redrawn. */
void vorn_drawable_flush(HostDrawable *drawable);
void vorn_drawable_merge_shadow(int32_t drawable_id, int32_t undo);
void vorn_drawable_update(int32_t drawable_id, int32_t x, int32_t y, uint32_t width,
                          uint32_t height);
void vorn_displays_flush(void);

/* The host's display preferences. vorn_gtkrc: path of the host's style file (a GTK 3 CSS
 * file), or null when there is none. vorn_color_cube: 4 bytes, the red, green, blue and grey
 * shades. */
const char *vorn_gtkrc(void);
double vorn_gamma(void);
int32_t vorn_install_cmap(void);
const unsigned char *vorn_color_cube(void);

#ifdef __cplusplus
} /* extern "C" */

#include <cstddef>
static_assert(sizeof(ProcParam) == 24, "ProcParam is 24 bytes");
static_assert(offsetof(ProcParam, type) == 0, "type at byte 0");
static_assert(offsetof(ProcParam, data) == 8, "value at byte 8");
#else
_Static_assert(sizeof(ProcParam) == 24, "ProcParam is 24 bytes");
#endif
