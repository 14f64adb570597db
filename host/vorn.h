/* vorn.h: the host library interface that a plug-in sees (libvorn, pkg-config vorn-plug-in,
 * CMake Vorn::vorn).
 *
 * A plug-in is a program of its own. The host program `vorn` starts it with one end of a
 * socket pair on its command line; the plug-in's `main` hands argc and argv unchanged to
 * `vorn_main`, which speaks with the host and calls the plug-in back through the entry
 * points of the record `PLUG_IN_INFO` that the plug-in defines. Each process serves one
 * request of the host and ends: either a query (`vorn query`, or vorn filling its cache),
 * in which query_proc registers the procedures, or a run (`vorn run`), in which run_proc
 * carries out one call of one procedure on one image.
 *
 * When calls may be made. Every call below is made from the plug-in's one thread, between
 * the moment `vorn_main` calls an entry point and the moment that entry point returns; not
 * before vorn_main, not after it returned, not from another thread (the library keeps one
 * connection and no locks). vorn_install_procedure belongs to query_proc; the calls on
 * stored data, drawables, pixel regions and progress belong to a run (run_proc, or
 * init_proc and quit_proc of a run process); the display preferences and the tile width
 * are there in both.
 *
 * Who owns what. Strings and records passed in are the caller's: the library copies what it
 * keeps before the call returns, so they may live on the caller's stack. Strings, records and
 * pixel memory handed out belong to the library and stay valid until `vorn_main` returns;
 * the plug-in never frees them.
 *
 * Misuse. A call made at the wrong time, with a null pointer where a value is needed, an id
 * the host does not know or a rectangle outside its drawable does nothing (returns 0 or null)
 * and prints one line on standard error, "PLUG-IN: CALL: what was wrong"; the run goes on.
 * Only a broken conversation is fatal: when the host hangs up or breaks the protocol, the
 * library prints why and ends the process at once with status 3 (neither quit_proc nor
 * atexit handlers run); vorn then reports that the plug-in failed and writes no output.
 *
 * This host. vorn has no image window, no undo history and no tile cache: the calls that
 * serve those in an interactive editor are accepted and checked, and what each does here is
 * said at the call. vorn writes its output file only when the procedure's first return value
 * is an ARG_STATUS of RESULT_SUCCESS, and the output holds the drawable as it stands after
 * the last vorn_drawable_merge_shadow (the input's pixels when nothing was merged).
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

/* Run modes, argument 0 of every plug-in procedure: `vorn run` passes MODE_NONINTERACTIVE
 * unless given --interactive (a dialog may be shown; vorn refuses it without a display) or
 * --last-values (the values stored by an earlier run should be used). */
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

/* The definition of one argument or return value, passed at registration. vorn fills in the
 * first argument (the run mode) and those of type ARG_IMAGE and ARG_DRAWABLE itself; every
 * other argument becomes an option --NAME of `vorn run`, parsed by its type. */
typedef struct ProcParamDef {
  int32_t type;
  const char *name;
  const char *description;
} ProcParamDef;

/* A drawable of the current image, as vorn_drawable_get hands it out. The plug-in reads
 * id, width, height and bpp; the rest is the library's. The record belongs to the library
 * and stays valid until vorn_main returns; the plug-in never frees it. In this host the image
 * has id 1 and its one drawable id 2, in every run. */
typedef struct HostDrawable {
  int32_t id;
  uint32_t width;
  uint32_t height;
  uint32_t bpp; /* bytes per pixel: 3 (RGB) or 4 (RGBA) from the vorn host */
  void *priv;   /* the library's: the mapped pixels and shadow */
} HostDrawable;

/* A rectangle of a drawable through which rows are read or written. The caller holds the
 * record (on its stack, say) and never reads its fields; vorn_pixel_rgn_init fills it. It
 * holds no resources: nothing is released when it goes. */
typedef struct PixelRegion {
  HostDrawable *drawable;
  int32_t x, y, width, height; /* the region, in drawable coordinates */
  int32_t dirty;
  int32_t shadow;
} PixelRegion;

/* Entry points of a plug-in, called by vorn_main on the plug-in's thread. */
typedef void (*VornInitProc)(void);
typedef void (*VornQuitProc)(void);
typedef void (*VornQueryProc)(void);
/* name: the invoked procedure; args: arg_count values, the library's, valid during the
 * call; the plug-in sets *result_count and *results to an array that it owns and that
 * stays valid after the call returns (a module-level array, say). vorn passes one value per
 * registered argument, in the registered order, in every run mode; in interactive and
 * last-values runs the arguments not given on the command line are 0. *result_count starts
 * at 0 and *results null: left so, or with a first value that is not an ARG_STATUS, the run
 * counts as failed (vorn exits 3); a status other than RESULT_SUCCESS makes vorn exit 1.
 * Neither writes an output file. */
typedef void (*VornRunProc)(const char *name, int32_t arg_count, const ProcParam *args,
                            int32_t *result_count, ProcParam **results);

/* The four entry points, in this order. Null hooks are skipped. In a query process
 * vorn_main calls init_proc, query_proc, quit_proc; in a run process init_proc, run_proc,
 * quit_proc; each once. */
typedef struct PlugInInfo {
  VornInitProc init_proc;   /* start-up hook, before query or run */
  VornQuitProc quit_proc;   /* shut-down hook, after query or run */
  VornQueryProc query_proc; /* registration: calls vorn_install_procedure */
  VornRunProc run_proc;     /* one invocation of a registered procedure */
} PlugInInfo;

/* Defined by the plug-in (with C linkage: `extern "C"` in C++), read by vorn_main. */
extern const PlugInInfo PLUG_IN_INFO;

/* Runs the conversation with the host and calls the entries of PLUG_IN_INFO. The result is
 * the process exit status: 0 after a conversation that ended well. Started without a host
 * connection it prints how to run the plug-in through `vorn` and returns non-zero (2). Called
 * once, from main; argv must be main's, unchanged. */
int vorn_main(int argc, char **argv);

/* Registers a procedure; only from query_proc (elsewhere: a diagnostic, and ignored). name:
 * letters, digits, '_' and '-' only, unique among the plug-ins vorn finds (where two register
 * one name, the first in vorn's search order serves it); the other strings may be null (read
 * as empty). kind: PROC_KIND_PLUGIN. args holds n_args definitions (at most 64; the first
 * the run mode, then usually the image and the drawable); returns holds n_returns
 * definitions and may be null when n_returns is 0. vorn passes the run mode as argument 0
 * whatever that entry says, so make it {ARG_INT32, "run_mode", ...}. The counts are read as
 * given: a count larger than its table reads past it (std::size of the table keeps them
 * equal). Everything is copied before the call returns. A bad name or table: a diagnostic,
 * and nothing is registered. In this host blurb, help, author, copyright, date, menu_path
 * and image_types ("RGB", "RGB*" for RGB with or without alpha, ...) are what `vorn help`
 * shows; image_types is not checked: every image, grey, palette or 16-bit ones too, reaches
 * the plug-in as 8-bit RGB or RGBA. */
void vorn_install_procedure(const char *name, const char *blurb, const char *help,
                            const char *author, const char *copyright, const char *date,
                            const char *menu_path, const char *image_types, int32_t kind,
                            int32_t n_args, int32_t n_returns, const ProcParamDef *args,
                            const ProcParamDef *returns);

/* Stored data: bytes kept by the host between runs under a key, only during a run (outside
 * one: a diagnostic, and nothing is read or stored). A key is 1 to 80 bytes, any but NUL;
 * a null or bad key: a diagnostic, and nothing. The bytes are opaque to the host: a plug-in
 * that stores a record checks its size on reading (a record of an older layout, say).
 * vorn_get_data_size: the number of bytes stored under key, 0 when none.
 * vorn_get_data: copies the stored bytes into dest, which must hold vorn_get_data_size(key)
 * bytes; leaves dest untouched when nothing is stored.
 * vorn_set_data: stores nbytes bytes from src under key (at most 4 MiB less 1 KiB, and 32 MiB
 * under all keys of one run). The host keeps them at once, in a file of its data directory:
 * they stay even when the run then fails. Within one run a key reads back what was set. */
uint32_t vorn_get_data_size(const char *key);
void vorn_get_data(const char *key, void *dest);
void vorn_set_data(const char *key, const void *src, uint32_t nbytes);

/* Drawables, during a run. vorn_drawable_get: the drawable with this id, or null when the
 * host has no such drawable (or outside a run). The other calls take the id of a drawable
 * that exists; an unknown id: a diagnostic, and 0 with zero bounds.
 * vorn_drawable_mask_bounds: the selection's bounding box, x2 and y2 exclusive; the whole
 * drawable when nothing is selected. Returns non-zero when there is a selection. Null output
 * pointers are skipped. In this host a selection is the rectangle of `vorn run --select`.
 * vorn_drawable_has_alpha: non-zero for an RGBA drawable (bpp 4). */
HostDrawable *vorn_drawable_get(int32_t drawable_id);
int32_t vorn_drawable_mask_bounds(int32_t drawable_id, int32_t *x1, int32_t *y1, int32_t *x2,
                                  int32_t *y2);
int32_t vorn_drawable_has_alpha(int32_t drawable_id);

/* Pixel regions. Rows are width * bpp bytes, rectangles rows laid end to end; coordinates
 * are drawable coordinates. Reads see the drawable's current pixels, or the shadow's when the
 * region was made with shadow 1. Writes need a region made with dirty 1 and shadow 1: they go
 * to the shadow, and the drawable changes only when the shadow is merged (the plug-in cannot
 * write the drawable itself). A request outside the region or the drawable reads and writes nothing
 * and prints a diagnostic on standard error. The shadow starts as a copy of the drawable, so
 * pixels a plug-in never writes merge back unchanged. The buffer is the caller's and holds at
 * least the request's width * height * bpp bytes; a null buffer reads and writes nothing. In
 * this host pixels lie in memory shared with vorn: reads and writes are copies, no messages. */
void vorn_pixel_rgn_init(PixelRegion *region, HostDrawable *drawable, int32_t x, int32_t y,
                         int32_t width, int32_t height, int32_t dirty, int32_t shadow);
void vorn_pixel_rgn_get_rect(PixelRegion *region, unsigned char *buffer, int32_t x, int32_t y,
                             int32_t width, int32_t height);
void vorn_pixel_rgn_get_row(PixelRegion *region, unsigned char *buffer, int32_t x, int32_t y,
                            int32_t width);
void vorn_pixel_rgn_set_row(PixelRegion *region, const unsigned char *buffer, int32_t x, int32_t y,
                            int32_t width);

/* The host's tile width in pixels (64 in this host; a good width for strips of work), and a
 * hint for the number of tiles to cache: vorn maps the pixels whole and has no tile cache, so
 * the hint has no effect here. */
uint32_t vorn_tile_width(void);
void vorn_tile_cache_ntiles(uint32_t ntiles);

/* Progress: a label, then fractions from 0.0 to 1.0. These only report; they do not wait.
 * vorn shows a bar with the label on standard error when that is a terminal (not with
 * --quiet) and may coalesce updates. Outside a run they are ignored; a fraction that is not a
 * finite number: a diagnostic, and ignored. A label is cut to 1024 bytes. */
void vorn_progress_init(const char *label);
void vorn_progress_update(double fraction);

/* The end of a pass, in this order: flush the drawable's written rows, merge the shadow into
 * the drawable inside the selection, mark the area changed, and have the displays redrawn.
 * What this host does with each:
 * vorn_drawable_flush: nothing to do, the written rows are in shared memory already (a null
 * or foreign record: a diagnostic).
 * vorn_drawable_merge_shadow: a round trip; when it returns, the drawable holds the shadow's
 * pixels inside the selection (the whole drawable without one) and reads see them. It may be
 * called again after more writes. `undo` is accepted and has no effect: vorn keeps no undo
 * history, and the merged pixels are what it writes to the output when the run succeeds.
 * vorn_drawable_update: the area (inside the drawable, else a diagnostic and ignored) is
 * checked and otherwise ignored: there is no window to redraw.
 * vorn_displays_flush: no effect; vorn has no display. */
void vorn_drawable_flush(HostDrawable *drawable);
void vorn_drawable_merge_shadow(int32_t drawable_id, int32_t undo);
void vorn_drawable_update(int32_t drawable_id, int32_t x, int32_t y, uint32_t width,
                          uint32_t height);
void vorn_displays_flush(void);

/* The host's display preferences, for a plug-in's dialog, in a query or a run; vorn's
 * options --gtkrc, --gamma, --install-cmap and --color-cube set them. vorn_gtkrc: path of the
 * host's style file (a GTK 3 CSS file), or null when there is none. vorn_gamma: the display
 * gamma for previews (1.0 by default: pixels shown as computed). vorn_install_cmap: 0 or 1
 * (0 by default); GTK 3 has no colormaps to install, so dialogs may ignore it.
 * vorn_color_cube: 4 bytes, the red, green, blue and grey shades (6, 6, 4, 24 by default).
 * The strings and bytes belong to the library and stay valid until vorn_main returns. */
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
