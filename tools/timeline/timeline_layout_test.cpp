// The timeline's layout on its own, apart from any back end: the time axis
// a view asks for, only the spans that show in it, the playhead; and the
// SVG back end writing every shape of it.
#include "tools/timeline/timeline_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/timeline/timeline_svg.h"

namespace gearwind {
namespace {

RenderResult TenSeconds() {
  RenderResult R;
  R.Title = "fixture";
  R.Start = 0;
  R.End = 10;
  for (int K = 0; K < 100; ++K) {
    R.Snapshots.push_back({K / 10.0, static_cast<double>(K), 170, 16383, 16383});
    R.Phases.push_back(3);  // one phase all through: one segment in any view
  }
  R.Spans = {{6, 1.5, 2.0, false}, {4, 2.0, 6.0, true}, {7, 8.0, 9.0, true}};
  R.SlotLoaded.fill(true);
  return R;
}

double Width(const std::string& Text, double Size, bool) {
  return 0.6 * Size * static_cast<double>(Text.size());
}

int Count(const Picture& P, Shape::Kind Kind) {
  return static_cast<int>(std::count_if(P.Shapes.begin(), P.Shapes.end(),
                                        [Kind](const Shape& S) { return S.What == Kind; }));
}

TEST(TimelineLayout, AViewLaysOutItsSecondsAndOnlyTheSpansInThem) {
  const RenderResult R = TenSeconds();
  struct Case {
    double From, To;
    int SpansShown;
  };
  const Case Cases[] = {{NAN, NAN, 3}, {0, 10, 3}, {5, 10, 2}, {6.5, 7.5, 0}, {0, 1.75, 1}};
  const Picture Whole = LayOutTimeline(R, {}, Width);
  EXPECT_EQ(Whole.T0, 0);
  EXPECT_EQ(Whole.T1, 10);
  for (const Case& C : Cases) {
    TimelineView View;
    View.From = C.From;
    View.To = C.To;
    const Picture P = LayOutTimeline(R, View, Width);
    if (!std::isnan(C.From)) {
      EXPECT_EQ(P.T0, C.From);
      EXPECT_EQ(P.T1, C.To);
    }
    EXPECT_EQ(Count(P, Shape::Kind::Rect), Count(Whole, Shape::Kind::Rect) - (3 - C.SpansShown))
        << C.From << " to " << C.To;
    // Nothing of the lanes spills past the plot's right edge.
    for (const Shape& S : P.Shapes) {
      if (S.What == Shape::Kind::Rect && S.X >= P.PlotLeft) {
        EXPECT_LE(S.X + S.W, P.PlotRight + 1e-9) << C.From << " to " << C.To;
      }
    }
  }
}

TEST(TimelineLayout, PlayheadOnlyInsideTheView) {
  const RenderResult R = TenSeconds();
  const int Lines = Count(LayOutTimeline(R, {}, Width), Shape::Kind::Line);
  for (const auto& [Playhead, Extra] : {std::pair{4.0, 1}, {NAN, 0}, {12.0, 0}}) {
    TimelineView View;
    View.Playhead = Playhead;
    EXPECT_EQ(Count(LayOutTimeline(R, View, Width), Shape::Kind::Line), Lines + Extra) << Playhead;
  }
}

// A render under way (a live session) is laid out in a view that reaches
// past now: its lanes stop at now, and the spans still sounding, given by
// the view, are drawn to now beside the closed ones.
TEST(TimelineLayout, ARenderUnderWayStopsAtNow) {
  RenderResult R = TenSeconds();
  R.End = 10;
  TimelineView View;
  View.From = 0;
  View.To = 30;
  const Picture Closed = LayOutTimeline(R, View, Width);
  const double Now = Closed.PlotLeft + (Closed.PlotRight - Closed.PlotLeft) / 3;
  int Lanes = 0;
  for (const Shape& S : Closed.Shapes) {
    if (S.What == Shape::Kind::Polyline) {
      ++Lanes;
      EXPECT_NEAR(S.Points[S.Points.size() - 2], Now, 1e-9);
    }
    // The phase lane's one segment, in the colour of its phase (the legend's
    // swatch of it is smaller).
    if (S.What == Shape::Kind::Rect && S.H > 11 && S.Ink.R == 0.45 && S.Ink.G == 0.75 &&
        S.Ink.B == 0.50) {
      ++Lanes;
      EXPECT_NEAR(S.X + S.W, Now, 1e-9);
    }
  }
  EXPECT_EQ(Lanes, 4);  // position, lever, airspeed, phase

  View.Sounding = {{10, 9.5, 10.0, true}};
  const Picture Sounding = LayOutTimeline(R, View, Width);
  EXPECT_EQ(Count(Sounding, Shape::Kind::Rect), Count(Closed, Shape::Kind::Rect) + 1);
}

// A picture for a small screen: every text at or above the view's floor,
// and nothing, the legend's extra rows included, outside the picture.
TEST(TimelineLayout, ANarrowViewKeepsItsTextLargeAndInsideThePicture) {
  RenderResult R = TenSeconds();
  R.Explained = true;
  R.Quiet = {{3.0, 4.0, "below-100"}};
  struct Case {
    double PlotWidth, TextFloor, AirspeedLane;
  };
  for (const Case& C : {Case{TimelinePlotWidth, 0, 1}, Case{490, 11, 0.7}, Case{300, 12, 0.5}}) {
    TimelineView View;
    View.PlotWidth = C.PlotWidth;
    View.TextFloor = C.TextFloor;
    View.AirspeedLane = C.AirspeedLane;
    const Picture P = LayOutTimeline(R, View, Width);
    const std::string What = "plot " + std::to_string(C.PlotWidth);
    EXPECT_NEAR(P.PlotRight - P.PlotLeft, C.PlotWidth, 1e-9) << What;
    double Lowest = 0;
    for (const Shape& S : P.Shapes) {
      if (S.What == Shape::Kind::Text) {
        EXPECT_GE(S.Size, C.TextFloor) << What << ": " << S.Text;
        const double Left = S.X - S.Anchor * Width(S.Text, S.Size, S.Bold);
        EXPECT_GE(Left, 0) << What << ": " << S.Text;
        EXPECT_LE(Left + Width(S.Text, S.Size, S.Bold), P.Width) << What << ": " << S.Text;
        Lowest = std::max(Lowest, S.Y + S.Size / 2);
      } else if (S.What == Shape::Kind::Rect) {
        Lowest = std::max(Lowest, S.Y + S.H);
      }
    }
    EXPECT_LE(Lowest, P.Height) << What;
  }
}

TEST(TimelineSvg, WritesTheAxisAndEveryLane) {
  const RenderResult R = TenSeconds();
  TimelineView View;
  View.From = 1;
  View.To = 9;
  const std::string Svg = TimelineSvg(R, View);
  EXPECT_NE(Svg.find("data-t0=\"1\""), std::string::npos);
  EXPECT_NE(Svg.find("data-t1=\"9\""), std::string::npos);
  for (const char* Label : {"Gear position", "Gear lever", "Airspeed", "Gear phase", "4  Loop 2",
                            "15  DownCue 5", "looped"})
    EXPECT_NE(Svg.find(std::string(">") + Label + "<"), std::string::npos) << Label;
  // Every clip opened is closed.
  std::size_t Opened = 0, Closed = 0;
  for (std::size_t At = 0; (At = Svg.find("<g clip-path", At)) != std::string::npos; ++At) ++Opened;
  for (std::size_t At = 0; (At = Svg.find("</g>", At)) != std::string::npos; ++At) ++Closed;
  EXPECT_EQ(Opened, 3u);
  EXPECT_EQ(Closed, Opened);
}

}  // namespace
}  // namespace gearwind
