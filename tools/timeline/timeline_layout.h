// The timeline's layout, apart from any drawing library: where the lanes,
// the value lines, the phase segments, the slot spans, the threshold marks
// and the labels go, as a list of plain shapes in pixels. A back end draws
// the list: cairo natively (PNG and SVG files), SVG text in the web build.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/render/render_result.h"

namespace gearwind {

struct Colour {
  double R, G, B;
};

struct Shape {
  enum class Kind { Rect, Line, Text, Polyline, ClipBegin, ClipEnd };
  Kind What = Kind::Rect;
  double X = 0, Y = 0, W = 0, H = 0;  // Rect, ClipBegin; a Line runs from X,Y to X+W,Y+H
  Colour Ink{0, 0, 0};
  double Alpha = 1.0;
  double Width = 1.0;  // Line, Polyline
  bool Dashed = false;
  std::string Text;  // Text: its middle is at Y; Anchor 0 left, 0.5 centre, 1 right
  double Size = 10.0;
  double Anchor = 0.0;
  bool Bold = false;
  std::vector<double> Points;  // Polyline: x0, y0, x1, y1, ...
};

struct Picture {
  double Width = 0;
  double Height = 0;
  std::vector<Shape> Shapes;  // in drawing order
  // The time axis: seconds T0 to T1 run from pixel PlotLeft to PlotRight.
  double T0 = 0, T1 = 1, PlotLeft = 0, PlotRight = 0;
  // The rows of the lanes, which a scrolling viewer moves along the axis.
  double LanesTop = 0, LanesBottom = 0;
  // What the picture's frame (labels, scales, lane sizes) depends on: a
  // scrolling viewer draws afresh when it changes.
  std::string Frame;
  // A strip (TimelineView::Since): the shapes go over what was drawn.
  bool Strip = false;
};

// How wide a text is drawn, in pixels, by the back end's font.
using TextMeasure = std::function<double(const std::string& Text, double Size, bool Bold)>;

// What part of a render to lay out: the whole of it by default, or the
// seconds From to To; a playhead line at Playhead seconds when it is
// finite; the title, when not empty, in place of the render's own; and
// for a render under way, the spans still sounding, drawn beside those it
// has closed. A picture for a small screen narrows the plot to PlotWidth
// pixels, draws the airspeed lane at AirspeedLane times its full height
// and no text smaller than TextFloor, so that shown whole on that screen
// every label still reads; the legend then takes more rows.
struct TimelineView {
  double From = NAN;
  double To = NAN;
  double Playhead = NAN;
  std::string Title;
  std::vector<SlotSpan> Sounding;
  double PlotWidth = TimelinePlotWidth;
  double TextFloor = 0;
  double AirspeedLane = 1;
  // For a viewer that keeps what it drew and scrolls it as time goes on:
  // labels go where such a viewer can keep them (each drawn once, when all
  // of it is behind the newest pixels), and when Since is finite only the
  // lanes from there to the render's end are laid out, over the rest, with
  // the title, the axis and the Quiet lane (whose stretches may reach back
  // to before Since) whole. The frame is left out of such a strip.
  bool Scrolling = false;
  double Since = NAN;
};

// The pixels a scrolling viewer draws again at the left of each strip,
// past the last one's edge, so that no seam shows there.
constexpr double StripOverlap = 3;

// A scrolling view of the last Seconds of a render under way up to End
// (from 0 until Seconds have passed), its plot PlotWidth pixels wide, its
// edges on whole pixels so that the viewer moves what it drew by whole
// pixels; Since as the view's.
TimelineView ScrollingView(double End, double Seconds, double Since,
                           double PlotWidth = TimelinePlotWidth);

Picture LayOutTimeline(const RenderResult& Result, const TimelineView& View,
                       const TextMeasure& Measure);

}  // namespace gearwind
