// The timeline's cairo back end: draws the shapes of the shared layout into
// a PNG or SVG file, measuring text with cairo's own font.
#include "tools/timeline/timeline.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

#include "tools/timeline/timeline_layout.h"

namespace gearwind {

PictureFormat PictureFormatOf(const std::filesystem::path& Path) {
  std::string Extension = Path.extension().string();
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast. The last extension decides: "fit.PNG" is a PNG, while "fit.svg.gz" and a path
  // without an extension are refused.
  for (char& C : Extension) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (Extension == ".png") return PictureFormat::Png;
  if (Extension == ".svg") return PictureFormat::Svg;
  throw std::invalid_argument("the timeline picture " + Path.string() +
                              " must end in .png or .svg");
}

namespace {

void Font(cairo_t* C, double Size, bool Bold) {
  cairo_select_font_face(C, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         Bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(C, Size);
}

// Leaves the font it measured with selected on C, and the text case in Paint relies on that when
// it shows the text. The advance is used rather than the width of the ink, so that blanks at the
// ends count too.
double TextWidth(cairo_t* C, const std::string& Text, double Size, bool Bold) {
  Font(C, Size, Bold);
  cairo_text_extents_t Extents;
  cairo_text_extents(C, Text.c_str(), &Extents);
  return Extents.x_advance;
}

void Paint(cairo_t* C, const Shape& S) {
  cairo_set_source_rgba(C, S.Ink.R, S.Ink.G, S.Ink.B, S.Alpha);
  switch (S.What) {
    case Shape::Kind::Rect:
      cairo_rectangle(C, S.X, S.Y, S.W, S.H);
      cairo_fill(C);
      break;
    case Shape::Kind::Line:
      cairo_set_line_width(C, S.Width);
      if (S.Dashed) {
        const double Dash[] = {4.0, 3.0};
        cairo_set_dash(C, Dash, 2, 0);
      }
      cairo_move_to(C, S.X, S.Y);
      cairo_line_to(C, S.X + S.W, S.Y + S.H);
      cairo_stroke(C);
      // The dash pattern stays set on the context, so without this reset solid lines and polylines
      // drawn later would be dashed.
      cairo_set_dash(C, nullptr, 0, 0);
      break;
    case Shape::Kind::Text: {
      const double Width = TextWidth(C, S.Text, S.Size, S.Bold);
      // cairo places text by its left end and baseline. A text 40 wide with Anchor 1 starts 40
      // left of X; at size 10 the baseline goes 3.6 below Y, which roughly centres the letters on
      // it.
      cairo_move_to(C, S.X - S.Anchor * Width, S.Y + S.Size * 0.36);
      cairo_show_text(C, S.Text.c_str());
      break;
    }
    case Shape::Kind::Polyline:
      cairo_set_line_width(C, S.Width);
      cairo_move_to(C, S.Points[0], S.Points[1]);
      for (std::size_t I = 2; I + 1 < S.Points.size(); I += 2)
        cairo_line_to(C, S.Points[I], S.Points[I + 1]);
      cairo_stroke(C);
      break;
    case Shape::Kind::ClipBegin:
      // A cairo clip can only shrink, so the state is saved first and ClipEnd brings the old one
      // back. The pairs must balance: a restore without a save puts the context into an error
      // state.
      cairo_save(C);
      cairo_rectangle(C, S.X, S.Y, S.W, S.H);
      cairo_clip(C);
      break;
    case Shape::Kind::ClipEnd:
      cairo_restore(C);
      break;
  }
}

}  // namespace

void DrawTimeline(const RenderResult& Result, const std::filesystem::path& Path,
                  PictureFormat Format) {
  DrawShapes(
      [&Result](const TextMeasure& Measure) {
        return LayOutTimeline(Result, TimelineView{}, Measure);
      },
      Path, Format);
}

void DrawShapes(const std::function<Picture(const TextMeasure&)>& Lay,
                const std::filesystem::path& Path, PictureFormat Format) {
  // Text is measured on a scratch surface, before the picture's own exists.
  cairo_surface_t* Scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* Measurer = cairo_create(Scratch);
  // The layout has to come first, as a surface takes its size when it is created. Lay must not
  // keep the measure it is handed, because the context behind it is destroyed right after.
  const Picture Layout = Lay([Measurer](const std::string& Text, double Size, bool Bold) {
    return TextWidth(Measurer, Text, Size, Bold);
  });
  cairo_destroy(Measurer);
  cairo_surface_destroy(Scratch);

  cairo_surface_t* Surface = nullptr;
  if (Format == PictureFormat::Svg) {
    Surface = cairo_svg_surface_create(Path.c_str(), Layout.Width, Layout.Height);
  } else {
    // Rounding the height up keeps a last partial row of pixels: 853.2 gives 854 rows.
    Surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(Layout.Width),
                                         static_cast<int>(std::ceil(Layout.Height)));
  }
  if (cairo_surface_status(Surface) != CAIRO_STATUS_SUCCESS) {
    const std::string Why = cairo_status_to_string(cairo_surface_status(Surface));
    cairo_surface_destroy(Surface);
    throw std::runtime_error("cannot write " + Path.string() + ": " + Why);
  }
  cairo_t* Cr = cairo_create(Surface);
  Font(Cr, 10, false);
  for (const Shape& S : Layout.Shapes) Paint(Cr, S);
  cairo_destroy(Cr);

  cairo_status_t Status = CAIRO_STATUS_SUCCESS;
  if (Format == PictureFormat::Png) Status = cairo_surface_write_to_png(Surface, Path.c_str());
  cairo_surface_finish(Surface);
  // An SVG is completed by the finish above, so a failed write can show up as late as here. A
  // PNG's own write error is kept rather than replaced.
  if (Status == CAIRO_STATUS_SUCCESS) Status = cairo_surface_status(Surface);
  cairo_surface_destroy(Surface);
  if (Status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot write " + Path.string() + ": " +
                             cairo_status_to_string(Status));
}

void ReleaseDrawingCaches() {
  // cairo goes first because its caches hold fontconfig objects, which have to be released before
  // fontconfig itself shuts down.
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace gearwind
