// Laid out for reading at a glance: labels on the left, every lane on one
// time axis with the same grid, the thresholds the gauge acts on drawn in,
// and the fifteen slot lanes grouped by band.
#include "tools/timeline/timeline_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "gear/gear_phase.h"
#include "gear/sequencer.h"
#include "sound/voices.h"
#include "tools/render/sound_events.h"
#include "tools/timeline/painter.h"

namespace gearwind {

namespace {

constexpr Colour Ink{0.13, 0.13, 0.15};
constexpr Colour Faint{0.55, 0.55, 0.58};
constexpr Colour Grid{0.88, 0.88, 0.90};
constexpr Colour LaneShade{0.965, 0.965, 0.975};
constexpr Colour PositionInk{0.10, 0.35, 0.70};
constexpr Colour LeverInk{0.55, 0.25, 0.65};
constexpr Colour AirspeedInk{0.80, 0.35, 0.10};
constexpr Colour LoopFill{0.16, 0.55, 0.40};
constexpr Colour OnceFill{0.90, 0.60, 0.10};
constexpr Colour QuietFill{0.80, 0.22, 0.25};

// Phase colours follow the gear's travel: blues on the way down, greens
// down, oranges on the way up.
Colour PhaseColour(std::int32_t Phase) {
  switch (Phase) {
    case Retracted:
      return {0.80, 0.80, 0.82};
    case ExtendCommanded:
      return {0.62, 0.76, 0.93};
    case Extending:
      return {0.35, 0.58, 0.88};
    case Extended:
      return {0.45, 0.75, 0.50};
    case RetractCommanded:
      return {0.97, 0.78, 0.50};
    case Retracting:
      return {0.93, 0.56, 0.33};
    default:
      return {0.95, 0.95, 0.95};
  }
}

// For segments too narrow for the full name; the legend spells them out.
const char* PhaseShortName(std::int32_t Phase) {
  switch (Phase) {
    case Retracted:
      return "Up";
    case ExtendCommanded:
      return "ExtCmd";
    case Extending:
      return "Ext";
    case Extended:
      return "Down";
    case RetractCommanded:
      return "RetCmd";
    case Retracting:
      return "Ret";
    default:
      return "?";
  }
}

std::string Number(double Value, int Decimals) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
  return Text;
}

// A step of 1, 2 or 5 times a power of ten that puts ticks about Target
// pixels apart.
double NiceStep(double Span, double Pixels, double Target) {
  const double Raw = Span * Target / std::max(Pixels, 1.0);
  const double Power = std::pow(10.0, std::floor(std::log10(Raw)));
  for (double Factor : {1.0, 2.0, 5.0, 10.0})
    if (Factor * Power >= Raw) return Factor * Power;
  return 10 * Power;
}

// Past two hours, seconds are hard to read: the axis counts hours and
// minutes, in steps of whole minutes.
constexpr double ClockAxisFrom = 2 * 3600.0;

double AxisStep(double Span, double Pixels) {
  constexpr double Target = 80;
  if (Span < ClockAxisFrom) return NiceStep(Span, Pixels, Target);
  const double Raw = Span * Target / std::max(Pixels, 1.0);
  for (double Minutes : {5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 180.0, 360.0, 720.0, 1440.0})
    if (Minutes * 60 >= Raw) return Minutes * 60;
  return NiceStep(Span / 86400, Pixels, Target) * 86400;  // whole days
}

std::string AxisLabel(double Time, double Span, int Decimals) {
  if (Span < ClockAxisFrom) return Number(Time, Decimals);
  const auto Minutes = static_cast<long long>(std::llround(Time / 60));
  char Text[32];
  std::snprintf(Text, sizeof Text, "%lld:%02lld", Minutes / 60, Minutes % 60);
  return Text;
}

constexpr double LabelWidth = 190;
constexpr double RightMargin = 70;
constexpr double TitleHeight = 44;
constexpr double LaneGap = 8;
constexpr double PositionHeight = 78;
constexpr double LeverHeight = 30;
constexpr double AirspeedHeight = 120;
constexpr double PhaseHeight = 30;
constexpr double QuietHeight = 24;
constexpr double SlotHeight = 17;
constexpr double BandGap = 5;
constexpr double AxisHeight = 34;
constexpr double LegendHeight = 30;

class TimelineLayout {
 public:
  TimelineLayout(const RenderResult& R, const TimelineView& V, const Painter& P)
      : Result(R), View(V), Width(LabelWidth + V.PlotWidth + RightMargin) {
    T0 = std::isfinite(V.From) ? V.From : R.Start;
    T1 = std::isfinite(V.To) ? V.To : R.End;
    T1 = std::max(T1, T0 + 1e-3);
    // A render under way has values only up to now: the last one is held
    // to there, not to the view's end.
    Held = std::clamp(R.End, T0, T1);
    PlotLeft = LabelWidth;
    PlotRight = Width - RightMargin;
    DrawLeft = PlotLeft;
    DrawRight = PlotRight;
    // Only the updates that show in the window are walked: the one before
    // it, which holds its values into it, and those inside it.
    const auto& S = R.Snapshots;
    First = static_cast<std::size_t>(
        std::upper_bound(S.begin(), S.end(), T0,
                         [](double T, const Snapshot& Shot) { return T < Shot.Time; }) -
        S.begin());
    if (First > 0) --First;
    Last = static_cast<std::size_t>(
        std::upper_bound(S.begin(), S.end(), T1,
                         [](double T, const Snapshot& Shot) { return T < Shot.Time; }) -
        S.begin());
    LegendRows = DrawLegend(nullptr, P, 0);
    // A wild airspeed is drawn along the lane's edge rather than squeezing
    // the bands that matter into a sliver.
    for (const auto& Shot : S) {
      if (!(Shot.Airspeed >= 0 && Shot.Airspeed <= 400)) continue;
      AirLow = std::min(AirLow, Shot.Airspeed);
      AirHigh = std::max(AirHigh, Shot.Airspeed);
    }
    AirLow = std::max(std::floor((AirLow - 5) / 10) * 10, 0.0);
    AirHigh = std::ceil((AirHigh + 5) / 10) * 10;
    Scrolling = V.Scrolling;
    Strip = Scrolling && std::isfinite(V.Since) && V.Since >= T0;
    if (Strip) {
      ClipLeft = Pixel(X(V.Since)) - StripOverlap;
      ClipRight = std::ceil(X(Held) - 1e-6);
      DrawLeft = std::max(ClipLeft, PlotLeft);
      DrawRight = std::min(ClipRight, PlotRight);
      // From the update that holds its values into the strip's first pixel.
      const double From = T0 + (ClipLeft - PlotLeft) / (PlotRight - PlotLeft) * (T1 - T0);
      First = static_cast<std::size_t>(
          std::upper_bound(S.begin(), S.end(), From,
                           [](double T, const Snapshot& Shot) { return T < Shot.Time; }) -
          S.begin());
      if (First > 0) --First;
    }
    Settled = Pixel(X(Held)) - StripOverlap;
  }

  // The whole pixel a time falls in; a time on a pixel's edge, which a
  // scrolling view's times are, is not put in the one before by rounding.
  static double Pixel(double At) { return std::floor(At + 1e-6); }

  bool IsStrip() const { return Strip; }

  double LanesBottom() const { return Height() - AxisHeight - LegendHeight; }

  // What the frame shows that can change as a render goes on.
  std::string Frame() const {
    std::string Key = Number(Height(), 0) + " " + Number(AirLow, 0) + "-" + Number(AirHigh, 0) +
                      (Numbered() ? " numbered " : " ");
    for (bool Loaded : Result.SlotLoaded) Key += Loaded ? '1' : '0';
    return Key;
  }

  double PictureWidth() const { return Width; }

  double Height() const {
    return TitleHeight + PositionHeight + LeverHeight + AirspeedHeight * View.AirspeedLane +
           PhaseHeight + 4 * LaneGap + SoundSlotCount * SlotHeight +
           (SpeedBandCount - 1) * BandGap + 2 * LaneGap + AxisHeight + LegendHeight * LegendRows +
           (Result.Explained ? QuietHeight + LaneGap : 0);
  }

  void Axis(Picture& Out) const {
    Out.T0 = T0, Out.T1 = T1, Out.PlotLeft = PlotLeft, Out.PlotRight = PlotRight;
  }

  double X(double Time) const {
    return PlotLeft + (Time - T0) / (T1 - T0) * (PlotRight - PlotLeft);
  }

  void Draw(Painter& P) {
    P.Rect(0, 0, Width, Strip ? TitleHeight : Height(), {1, 1, 1});
    P.Text(View.Title.empty() ? Result.Title : View.Title, 16, 20, 15, Ink, 0, true);
    std::string Span = "seconds " + Number(T0, 1) + " to " + Number(T1, 1) + ", " +
                       std::to_string(Result.Updates) + " updates";
    if (Numbered() && !Result.Cycles.empty())
      Span += Result.Cycles.front().Number == Result.CycleCount
                  ? ", gear cycle " + std::to_string(Result.CycleCount)
                  : ", gear cycles " + std::to_string(Result.Cycles.front().Number) + " to " +
                        std::to_string(Result.CycleCount);
    P.Text(Span, PlotRight, 20, 11, Faint, 1.0);

    double Y = TitleHeight;
    if (Strip) P.Clip(ClipLeft, TitleHeight, ClipRight - ClipLeft, LanesBottom() - TitleHeight);
    DrawPosition(P, Y, PositionHeight);
    Y += PositionHeight + LaneGap;
    DrawLever(P, Y, LeverHeight);
    Y += LeverHeight + LaneGap;
    DrawAirspeed(P, Y, AirspeedHeight * View.AirspeedLane);
    Y += AirspeedHeight * View.AirspeedLane + LaneGap;
    DrawPhase(P, Y, PhaseHeight);
    DrawCycles(P, Y, PhaseHeight);
    Y += PhaseHeight + LaneGap;
    const double QuietY = Y;
    if (Result.Explained) {
      if (!Strip) DrawQuiet(P, Y, QuietHeight);
      Y += QuietHeight + LaneGap;
    }
    Y += LaneGap;
    for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
      DrawSlot(P, Slot, Y, SlotHeight);
      Y += SlotHeight;
      if (Slot % 3 == 0 && Slot < SoundSlotCount) Y += BandGap;
    }
    Y += LaneGap;
    if (Strip) P.Unclip();
    P.Flush();  // a scrolling view's labels, past a strip's clip
    if (Strip) {
      if (Result.Explained) DrawQuiet(P, QuietY, QuietHeight);
      P.Rect(0, Y - 2, Width, AxisHeight, {1, 1, 1});
    }
    DrawAxis(P, Y);
    if (!Strip) DrawLegend(&P, P, Y + AxisHeight);
    if (std::isfinite(View.Playhead) && View.Playhead >= T0 && View.Playhead <= T1)
      P.Line(X(View.Playhead), TitleHeight - 4, X(View.Playhead), Y, {0.85, 0.1, 0.1}, 1.5);
  }

 private:
  // The time grid behind a lane, so every lane reads on the same seconds.
  // In a strip, only its part of the lane unless Whole.
  void LaneBackground(Painter& P, double Y, double H, bool Whole = false) {
    const double Left = Whole ? PlotLeft : DrawLeft, Right = Whole ? PlotRight : DrawRight;
    P.Rect(Left, Y, Right - Left, H, LaneShade);
    const double Step = AxisStep(T1 - T0, PlotRight - PlotLeft);
    const double From = T0 + (Left - PlotLeft) / (PlotRight - PlotLeft) * (T1 - T0);
    const double To = T0 + (Right - PlotLeft) / (PlotRight - PlotLeft) * (T1 - T0);
    for (double T = std::ceil(From / Step) * Step; T <= To + 1e-9; T += Step)
      P.Line(X(T), Y, X(T), Y + H, Grid, 1);
  }

  // Whether a label that needs the room up to pixel Reach, within what it
  // labels up to pixel Limit, is drawn now. A scrolling viewer draws each
  // label once, in the strip whose newest settled pixels reach it, so that
  // no later strip draws over it; elsewhere the room is all there is.
  bool Settles(double Reach, double Limit) const {
    if (!Scrolling) return Reach <= Limit;
    return Reach > ClipLeft && Reach <= Settled && Reach <= Limit;
  }

  void LaneLabel(Painter& P, const std::string& Name, const std::string& Detail, double Y,
                 double H) {
    if (Strip) return;
    if (Detail.empty()) {
      P.Text(Name, 16, Y + H / 2, 12, Ink, 0, true);
    } else {
      P.Text(Name, 16, Y + H / 2 - 7, 12, Ink, 0, true);
      P.Text(Detail, 16, Y + H / 2 + 8, 10, Faint);
    }
  }

  // A value lane: the snapshots as a line held from one update to the next,
  // which is how the gauge sees them.
  template <typename Value>
  void StepLine(Painter& P, Value Of, double Low, double High, double Y, double H, Colour K) {
    P.Clip(PlotLeft, Y - 1, PlotRight - PlotLeft, H + 2);
    std::vector<double> Run;
    const auto& S = Result.Snapshots;
    for (std::size_t I = First; I < Last; ++I) {
      const double V = Of(S[I]);
      if (!std::isfinite(V)) {
        P.Polyline(std::move(Run), K, 1.8);
        Run.clear();
        continue;
      }
      const double Clamped = std::clamp(V, Low, High);
      const double Vy = Y + H - (Clamped - Low) / (High - Low) * H;
      const double Next = I + 1 < S.size() ? S[I + 1].Time : Held;
      Run.insert(Run.end(), {X(std::max(S[I].Time, T0)), Vy, X(std::min(Next, T1)), Vy});
    }
    P.Polyline(std::move(Run), K, 1.8);
    P.Unclip();
  }

  void DrawPosition(Painter& P, double Y, double H) {
    LaneLabel(P, "Gear position", "0 up, 16383 down", Y, H);
    LaneBackground(P, Y, H);
    // A margin inside the lane keeps the fully-up and fully-down lines clear
    // of its edges.
    const double Top = Y + 5, Span = H - 10;
    const auto Level = [&](double V) { return Top + Span - V / GearFullyDown * Span; };
    for (double Mark : {ExtensionStampLimit, RetractionStampLimit}) {
      P.Line(DrawLeft, Level(Mark), DrawRight, Level(Mark), Faint, 0.8, true);
      if (!Strip) P.Text(Number(Mark, 0), PlotRight + 4, Level(Mark) - 3, 9, Faint);
    }
    if (!Strip) P.Text("down", PlotRight + 4, Level(GearFullyDown), 9, Faint);
    StepLine(
        P, [](const Snapshot& S) { return S.Position; }, GearFullyUp, GearFullyDown, Top, Span,
        PositionInk);
  }

  void DrawLever(Painter& P, double Y, double H) {
    LaneLabel(P, "Gear lever", "", Y, H);
    LaneBackground(P, Y, H);
    const double Top = Y + 6, Bottom = Y + H - 6;
    if (!Strip) {
      P.Text("down", PlotRight + 4, Top, 9, Faint);
      P.Text("up", PlotRight + 4, Bottom, 9, Faint);
    }
    StepLine(
        P, [](const Snapshot& S) { return S.Lever; }, LeverUp, LeverDown, Top, Bottom - Top,
        LeverInk);
  }

  void DrawAirspeed(Painter& P, double Y, double H) {
    LaneLabel(P, "Airspeed", "knots, speed bands", Y, H);
    LaneBackground(P, Y, H);
    const double Low = AirLow, High = AirHigh;
    const auto Level = [&](double V) { return Y + H - (V - Low) / (High - Low) * H; };
    // Every other band shaded, so the band the airspeed is in shows.
    for (int Band = 1; Band <= SpeedBandCount; ++Band) {
      const double Floor = SpeedBandFloor[Band - 1];
      const double Ceiling = Band == 1 ? High : SpeedBandFloor[Band - 2];
      if (Band % 2 == 1)
        P.Rect(DrawLeft, Level(Ceiling), DrawRight - DrawLeft, Level(Floor) - Level(Ceiling),
               {0.90, 0.92, 0.96});
      if (!Strip)
        P.Text("band " + std::to_string(Band), PlotRight + 4, (Level(Floor) + Level(Ceiling)) / 2,
               9, Faint);
    }
    for (double Boundary : SpeedBandFloor) {
      P.Line(DrawLeft, Level(Boundary), DrawRight, Level(Boundary), Faint, 0.8, true);
      if (!Strip) P.Text(Number(Boundary, 0), PlotLeft - 4, Level(Boundary), 9, Faint, 1.0);
    }
    StepLine(
        P, [](const Snapshot& S) { return S.Airspeed; }, Low, High, Y, H, AirspeedInk);
  }

  void DrawPhase(Painter& P, double Y, double H) {
    LaneLabel(P, "Gear phase", Numbered() ? "gear cycles numbered" : "", Y, H);
    LaneBackground(P, Y, H);
    const auto& S = Result.Snapshots;
    std::size_t I = First;
    while (I < Last && I < Result.Phases.size()) {
      std::size_t J = I;
      while (J + 1 < Last && J + 1 < Result.Phases.size() &&
             Result.Phases[J + 1] == Result.Phases[I])
        ++J;
      const double X0 = X(std::max(S[I].Time, T0));
      const double X1 = X(J + 1 < S.size() ? std::min(S[J + 1].Time, T1) : Held);
      P.Rect(X0, Y + 3, X1 - X0, H - 6, PhaseColour(Result.Phases[I]));
      const std::string Name = GearPhaseName(Result.Phases[I]);
      const std::string Short = PhaseShortName(Result.Phases[I]);
      if (Scrolling) {
        // A strip starts within a segment: its label goes by where the
        // segment began (before the window, it has none).
        std::size_t Start = I;
        while (Start > 0 && Result.Phases[Start - 1] == Result.Phases[I] && S[Start - 1].Time >= T0)
          --Start;
        const bool Before = Start > 0 && Result.Phases[Start - 1] == Result.Phases[I];
        if (!Before)
          ScrollingPhaseLabel(P, Name, Short, X(S[Start].Time), X1, J + 1 < S.size(), Y + H / 2);
      } else if (P.TextWidth(Name, 10) + 6 < X1 - X0)
        P.Text(Name, (X0 + X1) / 2, Y + H / 2, 10, Ink, 0.5);
      else if (P.TextWidth(Short, 9) + 4 < X1 - X0)
        P.Text(Short, (X0 + X1) / 2, Y + H / 2, 9, Ink, 0.5);
      I = J + 1;
    }
  }

  // A scrolling viewer's segment grows at its right: its name goes at its
  // start once the segment has room for it, or, for a segment that ended
  // too short, the short name when it ends.
  void ScrollingPhaseLabel(Painter& P, const std::string& Name, const std::string& Short, double X0,
                           double X1, bool Ended, double Middle) {
    if (X0 < PlotLeft) return;
    const double NameReach = X0 + P.TextWidth(Name, 10) + 6;
    P.Defer();
    if (Settles(NameReach, X1))
      P.Text(Name, X0 + 3, Middle, 10, Ink);
    else if (Ended && NameReach > X1 && X0 + P.TextWidth(Short, 9) + 4 <= X1 && Settles(X1, X1))
      P.Text(Short, X0 + 2, Middle, 9, Ink);
    P.Resume();
  }

  // A flight of several gear cycles numbers them, so that a cycle found in
  // the whole picture can be found again in a window of it.
  bool Numbered() const { return Result.CycleCount >= 2; }

  void DrawCycles(Painter& P, double Y, double H) {
    if (!Numbered()) return;
    double Free = PlotLeft;  // where the last number's text ended
    for (const auto& Cycle : Result.Cycles) {
      if (Cycle.Time < T0 || Cycle.Time > T1) continue;
      const double At = X(Cycle.Time);
      if (Strip && At + 40 < ClipLeft) continue;  // line and label long drawn
      P.Line(At, Y, At, Y + H, Ink, 0.8);
      const std::string Label = std::to_string(Cycle.Number);
      const double Wide = P.TextWidth(Label, 8, true);
      if (Scrolling ? !Settles(At + 3 + Wide, PlotRight)
                    : At + 2 < Free || At + 2 + Wide > PlotRight)
        continue;
      if (Scrolling) P.Defer();
      P.Rect(At + 1, Y, Wide + 2, 9, {1, 1, 1}, 0.8);
      P.Text(Label, At + 2, Y + 4.5, 8, Ink, 0, true);
      if (Scrolling) P.Resume();
      Free = At + 2 + Wide + 3;
    }
  }

  // Each stretch the explanation found quiet, from its first update to its
  // last, with its reason code where there is room.
  void DrawQuiet(Painter& P, double Y, double H) {
    LaneLabel(P, "Quiet", "where a sound might be", Y, H);
    LaneBackground(P, Y, H, true);
    for (const auto& Mark : Result.Quiet) {
      if (Mark.End < T0 || Mark.Start > T1) continue;
      const double X0 = X(std::max(Mark.Start, T0));
      const double X1 = std::max(X(std::min(Mark.End, T1)), X0 + 3);
      P.Rect(X0, Y + 3, X1 - X0, H - 6, QuietFill);
      if (P.TextWidth(Mark.Code, 9) + 6 < X1 - X0)
        P.Text(Mark.Code, X0 + 3, Y + H / 2, 9, {1, 1, 1});
    }
  }

  void DrawSlot(Painter& P, int Slot, double Y, double H) {
    const SoundSlotRow& Row = SoundSlotTable[Slot - 1];
    const bool Loaded = Result.SlotLoaded[Slot - 1];
    const std::string Label = std::to_string(Slot) + "  " + SlotTitle(Slot);
    if (!Strip) P.Text(Label, 16, Y + H / 2, 10.5, Loaded ? Ink : Faint, 0, Row.Role == Loop);
    if (!Loaded && !Strip) P.Text("(empty slot)", 120, Y + H / 2, 9, Faint);
    LaneBackground(P, Y + 1, H - 2);
    for (const auto* Spans : {&Result.Spans, &View.Sounding})
      for (const auto& Span : *Spans) DrawSpan(P, Span, Slot, Y, H);
  }

  void DrawSpan(Painter& P, const SlotSpan& Span, int Slot, double Y, double H) {
    if (Span.Slot != Slot || Span.End < T0 || Span.Start > T1) return;
    const double X0 = X(std::max(Span.Start, T0));
    const double X1 = std::max(X(std::min(Span.End, T1)), X0 + 1.5);
    if (Strip && X1 < ClipLeft) return;
    P.Rect(X0, Y + 2, X1 - X0, H - 4, Span.Looped ? LoopFill : OnceFill);
    if (Scrolling) {
      // Labelled at its start once the span is wide enough, as below.
      const double Start = X(Span.Start);
      if (Start < PlotLeft || !Settles(Start + (Span.Looped ? 41 : 31), X1)) return;
      P.Defer();
      if (Span.Looped)
        P.Text("looped", Start + 4, Y + H / 2, 9, {1, 1, 1});
      else
        P.Text("once", Start + 3, Y + H / 2, 9, Ink);
      P.Resume();
    } else if (Span.Looped && X1 - X0 > 40)
      P.Text("looped", X0 + 4, Y + H / 2, 9, {1, 1, 1});
    else if (!Span.Looped && X1 - X0 > 30)
      P.Text("once", X0 + 3, Y + H / 2, 9, Ink);
  }

  void DrawAxis(Painter& P, double Y) {
    P.Line(PlotLeft, Y, PlotRight, Y, Ink, 1);
    const double Step = AxisStep(T1 - T0, PlotRight - PlotLeft);
    const int Decimals = Step >= 1 ? 0 : Step >= 0.1 ? 1 : 2;
    for (double T = std::ceil(T0 / Step) * Step; T <= T1 + 1e-9; T += Step) {
      P.Line(X(T), Y, X(T), Y + 5, Ink, 1);
      P.Text(AxisLabel(T, T1 - T0, Decimals), X(T), Y + 13, 10, Ink, 0.5);
    }
    if (T1 - T0 < ClockAxisFrom)
      P.Text("time (s)", PlotLeft - 8, Y + 13, 10, Faint, 1.0);
    else  // below the axis, clear of the first label however wide it is
      P.Text("time (h:mm)", PlotLeft - 8, Y + 24, 10, Faint, 1.0);
  }

  // The legend's entries left to right under the plot, a new row from the
  // picture's left edge wherever the next would run past its right one;
  // Into null only counts the rows.
  int DrawLegend(Painter* Into, const Painter& Measure, double Y) const {
    double X0 = PlotLeft;
    int Rows = 1;
    const auto Room = [&](double Wide) {
      if (X0 > 16 && X0 + Wide > Width - 4) {
        X0 = 16;
        Y += LegendHeight;
        ++Rows;
      }
    };
    const auto Swatch = [&](const std::string& Label, double Advance, auto&& Mark) {
      Room(std::max(Advance, 28 + Measure.TextWidth(Label, 10)));
      if (Into) {
        Mark(*Into);
        Into->Text(Label, X0 + 28, Y + 11.5, 10, Ink);
      }
      X0 += std::max(Advance, 28 + Measure.TextWidth(Label, 10) + 6);
    };
    Swatch("playing looped", 140, [&](Painter& P) { P.Rect(X0, Y + 6, 22, 11, LoopFill); });
    Swatch("playing once (cue)", 160, [&](Painter& P) { P.Rect(X0, Y + 6, 22, 11, OnceFill); });
    Swatch("thresholds the gauge acts on", 200,
           [&](Painter& P) { P.Line(X0, Y + 11.5, X0 + 22, Y + 11.5, Faint, 0.8, true); });
    // "phases:" keeps to the row of the first phase.
    Room(Measure.TextWidth("phases:", 10) + 8 + 14 +
         Measure.TextWidth(GearPhaseName(Unclassified), 9.5));
    if (Into) Into->Text("phases:", X0, Y + 11.5, 10, Faint);
    X0 += Measure.TextWidth("phases:", 10) + 8;
    for (std::int32_t Phase : {Unclassified, Retracted, ExtendCommanded, Extending, Extended,
                               RetractCommanded, Retracting}) {
      const std::string Name = GearPhaseName(Phase);
      const double Wide = 14 + Measure.TextWidth(Name, 9.5) + 10;
      Room(Wide - 10);
      if (Into) {
        Into->Rect(X0, Y + 6, 11, 11, PhaseColour(Phase));
        Into->Text(Name, X0 + 14, Y + 11.5, 9.5, Ink);
      }
      X0 += Wide;
    }
    return Rows;
  }

  const RenderResult& Result;
  const TimelineView& View;
  double Width;
  int LegendRows = 1;
  double T0 = 0, T1 = 1, PlotLeft = 0, PlotRight = 0;
  double Held = 1;  // where the last snapshot's values end
  std::size_t First = 0, Last = 0;
  double AirLow = 90, AirHigh = 190;  // the airspeed lane's scale
  // A scrolling viewer's strip: the pixels it draws, ClipLeft to
  // ClipRight, within the plot DrawLeft to DrawRight; a label is drawn in
  // the strip where all of it comes left of Settled.
  bool Scrolling = false, Strip = false;
  double ClipLeft = -INFINITY, ClipRight = INFINITY, Settled = INFINITY;
  double DrawLeft = 0, DrawRight = 0;
};

}  // namespace

TimelineView ScrollingView(double End, double Seconds, double Since, double PlotWidth) {
  const double PerSecond = PlotWidth / Seconds;
  TimelineView View;
  View.PlotWidth = PlotWidth;
  View.To = std::max(Seconds, std::floor(End * PerSecond) / PerSecond);
  View.From = View.To - Seconds;
  View.Scrolling = true;
  View.Since = Since;
  return View;
}

Picture LayOutTimeline(const RenderResult& Result, const TimelineView& View,
                       const TextMeasure& Measure) {
  Picture Out;
  Painter P(Out, Measure, View.TextFloor);
  TimelineLayout Layout(Result, View, P);
  Out.Width = Layout.PictureWidth();
  Out.Height = Layout.Height();
  Layout.Draw(P);
  Layout.Axis(Out);
  Out.LanesTop = TitleHeight;
  Out.LanesBottom = Layout.LanesBottom();
  Out.Frame = Layout.Frame();
  Out.Strip = Layout.IsStrip();
  return Out;
}

}  // namespace gearwind
