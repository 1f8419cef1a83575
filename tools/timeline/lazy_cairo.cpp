// cairo, opened the first time a picture is drawn (see
// tools/audio/lazy_library.h); with it come fontconfig, freetype, pixman,
// libpng and a dozen more, twenty libraries in all. The functions the
// drawing uses; one more is a line here. Giving back the caches is nothing
// to do when no picture was drawn, and loads nothing.
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "tools/audio/lazy_library.h"

namespace {
// Shared by the QUAV_LAZY entries and the cairo reset below. FcFini has to ask the other object,
// since it belongs to a different library.
const gearwind::LazyLibrary Cairo{QUAV_CAIRO_SONAME, "to draw pictures"};
// The drawing reaches fontconfig through cairo and not directly, so this object has a single use
// here: finding FcFini when the caches are given back.
const gearwind::LazyLibrary Fontconfig{QUAV_FONTCONFIG_SONAME, "to draw pictures"};
}  // namespace

// An entry gives the library, the return type, the function's name, its parameters with types, and
// then the same parameters by name alone. The second list has to match the first in order and
// count, and the types those that cairo.h declares: cairo_move_to pairs (cairo_t * C, double X,
// double Y) with (C, X, Y).
QUAV_LAZY(Cairo, cairo_surface_t*, cairo_image_surface_create,
          (cairo_format_t Format, int Width, int Height), (Format, Width, Height))
QUAV_LAZY(Cairo, cairo_surface_t*, cairo_svg_surface_create,
          (const char* Path, double Width, double Height), (Path, Width, Height))
QUAV_LAZY(Cairo, cairo_status_t, cairo_surface_status, (cairo_surface_t * Surface), (Surface))
QUAV_LAZY(Cairo, cairo_status_t, cairo_surface_write_to_png,
          (cairo_surface_t * Surface, const char* Path), (Surface, Path))
QUAV_LAZY(Cairo, void, cairo_surface_finish, (cairo_surface_t * Surface), (Surface))
QUAV_LAZY(Cairo, void, cairo_surface_destroy, (cairo_surface_t * Surface), (Surface))
QUAV_LAZY(Cairo, const char*, cairo_status_to_string, (cairo_status_t Status), (Status))
QUAV_LAZY(Cairo, cairo_t*, cairo_create, (cairo_surface_t * Target), (Target))
QUAV_LAZY(Cairo, void, cairo_destroy, (cairo_t * C), (C))
QUAV_LAZY(Cairo, void, cairo_save, (cairo_t * C), (C))
QUAV_LAZY(Cairo, void, cairo_restore, (cairo_t * C), (C))
QUAV_LAZY(Cairo, void, cairo_clip, (cairo_t * C), (C))
QUAV_LAZY(Cairo, void, cairo_fill, (cairo_t * C), (C))
QUAV_LAZY(Cairo, void, cairo_stroke, (cairo_t * C), (C))
QUAV_LAZY(Cairo, void, cairo_rectangle, (cairo_t * C, double X, double Y, double W, double H),
          (C, X, Y, W, H))
QUAV_LAZY(Cairo, void, cairo_move_to, (cairo_t * C, double X, double Y), (C, X, Y))
QUAV_LAZY(Cairo, void, cairo_line_to, (cairo_t * C, double X, double Y), (C, X, Y))
QUAV_LAZY(Cairo, void, cairo_set_line_width, (cairo_t * C, double Width), (C, Width))
QUAV_LAZY(Cairo, void, cairo_set_dash,
          (cairo_t * C, const double* Dashes, int Count, double Offset), (C, Dashes, Count, Offset))
QUAV_LAZY(Cairo, void, cairo_set_source_rgba,
          (cairo_t * C, double Red, double Green, double Blue, double Alpha),
          (C, Red, Green, Blue, Alpha))
QUAV_LAZY(Cairo, void, cairo_select_font_face,
          (cairo_t * C, const char* Family, cairo_font_slant_t Slant, cairo_font_weight_t Weight),
          (C, Family, Slant, Weight))
QUAV_LAZY(Cairo, void, cairo_set_font_size, (cairo_t * C, double Size), (C, Size))
QUAV_LAZY(Cairo, void, cairo_text_extents,
          (cairo_t * C, const char* Text, cairo_text_extents_t* Extents), (C, Text, Extents))
QUAV_LAZY(Cairo, void, cairo_show_text, (cairo_t * C, const char* Text), (C, Text))

extern "C" void cairo_debug_reset_static_data(void) {
  using Reset = decltype(&::cairo_debug_reset_static_data);
  // Real is the library's own function; calling it by name instead would come straight back into
  // this one without end. Its type is taken from the declaration in cairo.h, so the two signatures
  // cannot drift apart. A null result skips the call.
  if (const auto Real = gearwind::LoadedFunction<Reset>(Cairo, "cairo_debug_reset_static_data"))
    Real();
}

// Bears the name and signature of fontconfig's own function, so ReleaseDrawingCaches can call it
// through the ordinary header.
extern "C" void FcFini(void) {
  using Fini = decltype(&::FcFini);
  if (const auto Real = gearwind::LoadedFunction<Fini>(Fontconfig, "FcFini")) Real();
}
