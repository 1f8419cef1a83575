// The timeline's layout on its own, apart from any back end: the time axis
// a view asks for, only the spans that show in it, the playhead; and the
// SVG back end writing every shape of it.
#include "tools/timeline/timeline_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gear/gear_phase.h"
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

// A scrolling viewer (the studio's live view) lays out a flight as it goes:
// the whole picture once, then a strip for each new stretch. Flown 100 s at
// a strip every quarter second over a 30 s window: each phase segment and
// each span is labelled exactly once, at its start; a strip's shapes do not
// grow with the flight behind it; and the airspeed lane's new scale
// changes the frame, which tells the viewer to draw afresh.
TEST(TimelineLayout, AScrollingViewDrawsEachLabelOnceAndStripsStaySmall) {
  constexpr double Window = 30, Step = 0.25, Segment = 7, SpanLength = 5;
  RenderResult R;
  R.Title = "growing";
  R.Explained = true;
  R.SlotLoaded.fill(true);
  const char* const Names[] = {"Extended", "Retracting"};
  std::vector<double> Labels[2];  // the seconds each phase name and "looped" were drawn at
  std::vector<double> Looped;
  std::size_t EarlyStrip = 0, LateStrip = 0;
  double DrawnTo = NAN;
  std::string Frame;
  for (int K = 1; K * Step <= 100 + 1e-9; ++K) {
    const double Now = K * Step;
    // Updates closer than the pixels a strip draws again.
    while (R.Snapshots.size() < static_cast<std::size_t>(Now * 20)) {
      const double T = static_cast<double>(R.Snapshots.size()) / 20;
      // Above the lane's usual scale from 80 s on.
      R.Snapshots.push_back({T, T * 20, T < 80 ? 170.0 : 230.0, 16383, 16383});
      R.Phases.push_back(static_cast<int>(T / Segment) % 2 ? Retracting : Extended);
    }
    R.End = Now;
    TimelineView View = ScrollingView(Now, Window, DrawnTo);
    R.Spans.clear();
    const int Closed = static_cast<int>(Now / SpanLength);
    for (int I = 0; I < Closed; ++I)
      R.Spans.push_back({1 + 3 * (I % 5), I * SpanLength, (I + 1) * SpanLength, true});
    View.Sounding = {{1 + 3 * (Closed % 5), Closed * SpanLength, Now, true}};
    const Picture P = LayOutTimeline(R, View, Width);
    EXPECT_EQ(P.Strip, K > 1) << Now;
    if (K > 1 && P.Frame != Frame) {
      EXPECT_EQ(Now, 80.25);  // the first strip with an airspeed past the scale
    }
    Frame = P.Frame;
    DrawnTo = std::min(Now, View.To);
    const double PerPixel = (P.T1 - P.T0) / (P.PlotRight - P.PlotLeft);
    // A strip draws its lanes' lines from its first pixel on, and its labels
    // after its clip, so that none is cut short by it.
    if (P.Strip) {
      const Shape* Clip = nullptr;
      std::size_t Opened = 0, Depth = 0;
      for (const Shape& S : P.Shapes) {
        if (S.What == Shape::Kind::ClipBegin && ++Depth == 1) {
          ++Opened;
          if (Opened == 1) Clip = &S;
        }
        if (S.What == Shape::Kind::ClipEnd) --Depth;
        if (Opened == 1 && Depth >= 1 && S.What == Shape::Kind::Polyline) {
          EXPECT_LE(S.Points[0], Clip->X) << Now;
        }
        if (Opened == 1 && Depth >= 1 && S.What == Shape::Kind::Text) {
          ADD_FAILURE() << S.Text << " clipped by the strip at " << Now;
        }
      }
    }
    for (const Shape& S : P.Shapes) {
      if (S.What != Shape::Kind::Text || S.Y > P.LanesBottom) continue;  // not the legend's
      const double At = P.T0 + (S.X - P.PlotLeft) * PerPixel;
      for (int N = 0; N < 2; ++N)
        if (S.Text == Names[N]) Labels[N].push_back(At);
      if (S.Text == "looped") Looped.push_back(At);
    }
    if (std::abs(Now - 41) < 1e-9) EarlyStrip = P.Shapes.size();
    if (std::abs(Now - 76) < 1e-9) LateStrip = P.Shapes.size();
  }
  // Segments start every 7 s, alternating; spans every 5 s: each label a
  // few pixels after its start.
  for (int N = 0; N < 2; ++N) {
    ASSERT_EQ(Labels[N].size(), N == 0 ? 8u : 7u) << Names[N];
    for (std::size_t I = 0; I < Labels[N].size(); ++I)
      EXPECT_NEAR(Labels[N][I], static_cast<double>(2 * I + N) * Segment, 0.1) << Names[N] << I;
  }
  ASSERT_EQ(Looped.size(), 20u);
  for (std::size_t I = 0; I < Looped.size(); ++I)
    EXPECT_NEAR(Looped[I], static_cast<double>(I) * SpanLength, 0.15) << I;
  // The strips at 41 s and 76 s, each within a segment and a span, lay out
  // the same lanes over the same quarter second.
  EXPECT_GT(EarlyStrip, 0u);
  EXPECT_EQ(LateStrip, EarlyStrip);
  TimelineView Whole;
  Whole.From = 70;
  Whole.To = 100;
  Whole.Scrolling = true;
  EXPECT_GT(LayOutTimeline(R, Whole, Width).Shapes.size(), 4 * LateStrip);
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
