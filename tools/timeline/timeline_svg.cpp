// Text is placed by the viewer's font, anchored as the layout asks; only the
// layout's few choices that depend on a text's width (whether a phase name
// fits its segment, where the legend's entries go) use the estimate below,
// made for DejaVu Sans, the font the picture names first.
#include "tools/timeline/timeline_svg.h"

#include <cstdio>

namespace gearwind {

// Turns the shared timeline layout into SVG text. TimelineSvg hands this width estimate to the
// layout, then writes the shapes it gets back one by one in their order, so later shapes paint
// over earlier ones. Numbers, colours and texts pass through the small formatters between the two.
// The width is a sum of per-byte em fractions times Size: "Up" at size 10 gives (0.7 + 0.62) * 10
// = 13.2, or 14.256 in bold. A multi-byte UTF-8 character counts 0.62 for each byte.
double EstimatedTextWidth(const std::string& Text, double Size, bool Bold) {
  double Ems = 0;
  for (unsigned char C : Text) {
    if (C == ' ' || C == 'i' || C == 'l' || C == 'j' || C == 'I' || C == '.' || C == ',' ||
        C == ':' || C == '(' || C == ')' || C == 'f' || C == 't' || C == 'r')
      Ems += 0.36;
    else if (C == 'm' || C == 'w' || C == 'M' || C == 'W')
      Ems += 0.9;
    else if (C >= 'A' && C <= 'Z')
      Ems += 0.7;
    else
      Ems += 0.62;
  }
  return Ems * Size * (Bold ? 1.08 : 1.0);
}

namespace {

std::string Num(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.2f", Value);
  std::string Out = Text;
  while (Out.back() == '0') Out.pop_back();
  if (Out.back() == '.') Out.pop_back();
  // A tiny negative such as -0.001 prints as "-0.00" and is trimmed to "-0".
  return Out == "-0" ? "0" : Out;
}

// The axis in full, so that a viewer can put marks on it exactly.
std::string FormatAxis(double Value) {
  char Text[40];
  // Seventeen significant digits are enough for a double to read back unchanged.
  std::snprintf(Text, sizeof Text, "%.17g", Value);
  return Text;
}

std::string Rgb(const Colour& K) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "#%02x%02x%02x", static_cast<int>(K.R * 255 + 0.5),
                static_cast<int>(K.G * 255 + 0.5), static_cast<int>(K.B * 255 + 0.5));
  return Text;
}

// One pass over the input, so the ampersands it adds are not escaped again.
std::string Escaped(const std::string& Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '&':
        Out += "&amp;";
        break;
      case '"':
        Out += "&quot;";
        break;
      default:
        Out += C;
    }
  }
  return Out;
}

}  // namespace

std::string TimelineSvg(const RenderResult& Result, const TimelineView& View) {
  const Picture P = LayOutTimeline(Result, View, EstimatedTextWidth);
  std::string Out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(P.Width) +
                    "\" height=\"" + Num(P.Height) + "\" viewBox=\"0 0 " + Num(P.Width) + " " +
                    Num(P.Height) + "\" font-family=\"DejaVu Sans, Verdana, sans-serif\"" +
                    " data-t0=\"" + FormatAxis(P.T0) + "\" data-t1=\"" + FormatAxis(P.T1) +
                    "\" data-plot-left=\"" + Num(P.PlotLeft) + "\" data-plot-right=\"" +
                    Num(P.PlotRight) + "\">\n";
  int Clips = 0;
  for (const Shape& S : P.Shapes) {
    switch (S.What) {
      case Shape::Kind::Rect:
        Out += "<rect x=\"" + Num(S.X) + "\" y=\"" + Num(S.Y) + "\" width=\"" + Num(S.W) +
               "\" height=\"" + Num(S.H) + "\" fill=\"" + Rgb(S.Ink) + "\"" +
               (S.Alpha < 1 ? " fill-opacity=\"" + Num(S.Alpha) + "\"" : std::string()) + "/>\n";
        break;
      case Shape::Kind::Line:
        // W and H are offsets from the start to the other end, not a size.
        Out += "<line x1=\"" + Num(S.X) + "\" y1=\"" + Num(S.Y) + "\" x2=\"" + Num(S.X + S.W) +
               "\" y2=\"" + Num(S.Y + S.H) + "\" stroke=\"" + Rgb(S.Ink) + "\" stroke-width=\"" +
               Num(S.Width) + "\"" + (S.Dashed ? " stroke-dasharray=\"4 3\"" : "") + "/>\n";
        break;
      case Shape::Kind::Text:
        // SVG places text by its baseline, so y moves down by 0.36 of the size: Y 50 at size 10
        // gives 53.6.
        Out += "<text x=\"" + Num(S.X) + "\" y=\"" + Num(S.Y + S.Size * 0.36) + "\" font-size=\"" +
               Num(S.Size) + "\" fill=\"" + Rgb(S.Ink) + "\"" +
               (S.Anchor >= 1  ? " text-anchor=\"end\""
                : S.Anchor > 0 ? " text-anchor=\"middle\""
                               : "") +
               (S.Bold ? " font-weight=\"bold\"" : "") + ">" + Escaped(S.Text) + "</text>\n";
        break;
      case Shape::Kind::Polyline: {
        Out += "<polyline fill=\"none\" stroke=\"" + Rgb(S.Ink) + "\" stroke-width=\"" +
               Num(S.Width) + "\" points=\"";
        // Points holds x and y in turn. Testing I + 1 copes with an empty list and drops an
        // unpaired last value.
        for (std::size_t I = 0; I + 1 < S.Points.size(); I += 2)
          Out += (I ? " " : "") + Num(S.Points[I]) + "," + Num(S.Points[I + 1]);
        Out += "\"/>\n";
        break;
      }
      case Shape::Kind::ClipBegin: {
        // Each clip needs its own id, since the group refers to it by name.
        const std::string Id = "clip" + std::to_string(++Clips);
        Out += "<clipPath id=\"" + Id + "\"><rect x=\"" + Num(S.X) + "\" y=\"" + Num(S.Y) +
               "\" width=\"" + Num(S.W) + "\" height=\"" + Num(S.H) +
               "\"/></clipPath><g clip-path=\"url(#" + Id + ")\">\n";
        break;
      }
      case Shape::Kind::ClipEnd:
        // Closes the group ClipBegin opened, so the layout must pair the two for the XML to be
        // well formed.
        Out += "</g>\n";
        break;
    }
  }
  return Out + "</svg>\n";
}

}  // namespace gearwind
