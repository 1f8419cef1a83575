// The timeline's SVG back end, in plain C++: the shared layout written as
// SVG text, for places with no drawing library (the web build).
#pragma once

#include <string>

#include "tools/render/render_result.h"
#include "tools/timeline/timeline_layout.h"

namespace gearwind {

// How wide a text is in the font the picture names first, DejaVu Sans, as
// near as the layout needs it: for the viewers whose font places the text.
double EstimatedTextWidth(const std::string& Text, double Size, bool Bold);

// The timeline of Result, laid out for View, as an SVG document.
std::string TimelineSvg(const RenderResult& Result, const TimelineView& View);

}  // namespace gearwind
