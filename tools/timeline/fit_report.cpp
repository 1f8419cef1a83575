/*
 * Turns a fit's results into a page of plain shapes, one row of panels per slot. LayOutFitReport
 * sizes the page and runs LayOutSlot down the slots; both add to one Painter, whose shapes are
 * painted in the order they were added, so backgrounds have to go in before what lies on them. A
 * level panel takes its range from DbRange and hands the same one to DbAxis and LevelLine, so that
 * marks and curve agree. DrawFitReport passes the layout to DrawShapes as a callback, since the
 * measure of text comes from there.
 */
#include "tools/timeline/fit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/timeline/painter.h"

namespace gearwind {

namespace {

constexpr double PageWidth = 1280;
constexpr double Left = 64, Right = 20;
constexpr double TitleHeight = 58;
// The lower panels end 222 below the row's top (6 + 42 + 96 + 8 + 70) and their time labels are
// centred 12 below that, which leaves 28 before the next row. Taller panels need a larger value
// here.
constexpr double RowHeight = 262;
// The take's panels on the left, the file's on the right.
constexpr double TakeRight = 820;
constexpr double FileLeft = 880;
constexpr double WaveHeight = 96, LevelHeight = 70, PanelGap = 8;
// On the right the upper panel has a time axis of its own.
constexpr double TwiceHeight = 80, ZoomGap = 22;
constexpr double SeamMs = 20;      // either side of the wrap
// Equal to both sides of the seam together (2 x 20 ms), so loops and cues are zoomed to the same
// time scale.
constexpr double CueStartMs = 40;  // of a cue's start

constexpr Colour Ink{0.13, 0.13, 0.15};
constexpr Colour Faint{0.55, 0.55, 0.58};
constexpr Colour Grid{0.88, 0.88, 0.90};
constexpr Colour PanelShade{0.975, 0.975, 0.98};
constexpr Colour WaveInk{0.30, 0.42, 0.62};
constexpr Colour LevelInk{0.80, 0.35, 0.10};
constexpr Colour SectionFill{0.16, 0.55, 0.40};
constexpr Colour KeptFill{0.90, 0.60, 0.10};
constexpr Colour WrapInk{0.80, 0.22, 0.25};

std::string Fixed(double Value, int Decimals) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
  return Text;
}

struct Box {
  double X, Y, W, H;
};

// A step for axis marks that gives at most about Most of them over Span.
double NiceStep(double Span, int Most) {
  // The steps rise, so the first that fits is the finest allowed: 3.7 s with Most 10 passes over
  // 0.2 (18.5 marks) and takes 0.5 (7.4).
  for (double Step : {0.001, 0.002, 0.005, 0.01, 0.02, 0.05,  0.1,   0.2,   0.5,    1.0,   2.0,
                      5.0,   10.0,  20.0,  30.0, 60.0, 120.0, 300.0, 600.0, 1800.0, 3600.0})
    if (Span / Step <= Most) return Step;
  return Span / Most;
}

// Marks and labels under a box for seconds From to To (labelled in ms
// when Ms).
void TimeAxis(Painter& P, const Box& B, double From, double To, bool Ms) {
  const double Step = NiceStep(To - From, 10);
  // The 1e-9 keeps a mark that rounding puts just outside either end. The seam, -0.02 to 0.02 s,
  // gets steps of 0.005 and nine marks; adding up from -0.02 can miss zero by a hair, hence the
  // reset of tiny values below.
  for (double T = std::ceil(From / Step - 1e-9) * Step; T <= To + 1e-9; T += Step) {
    const double X = B.X + (T - From) / (To - From) * B.W;
    P.Line(X, B.Y + B.H, X, B.Y + B.H + 4, Faint);
    double Shown = Ms ? T * 1000 : T;
    if (std::fabs(Shown) < 1e-9) Shown = 0;  // no "-0"
    const double Unit = Ms ? Step * 1000 : Step;
    P.Text(Fixed(Shown, Unit >= 1     ? 0
                        : Unit >= 0.1 ? 1
                                      : 2) +
               (Ms ? " ms" : " s"),
           X, B.Y + B.H + 12, 8.5, Faint, 0.5);
  }
}

// A range of dB that holds Values with room, in 6 dB marks, at most 60 dB.
std::pair<double, double> DbRange(const std::vector<double>& Values, double Least) {
  double Low = 0, High = -200;
  for (double V : Values) {
    Low = std::min(Low, V);
    High = std::max(High, V);
  }
  if (Values.empty()) return {-60, 0};
  // Both ends move out by 1 dB and then to a multiple of 6, with 0 as the ceiling: levels from
  // -43.2 to -14.5 give -48 to -12.
  High = std::min(0.0, std::ceil((High + 1) / 6) * 6);
  Low = std::max(High - 60, std::floor((Low - 1) / 6) * 6);
  // A steady -20 gives -24 to -18, which a Least of 12 widens downwards to -30, so that small
  // wobbles do not fill the panel. It also keeps High - Low, which DbAxis and LevelLine divide by,
  // from being zero.
  if (High - Low < Least) Low = High - Least;
  return {Low, High};
}

void DbAxis(Painter& P, const Box& B, double Low, double High) {
  const double Step = High - Low > 30 ? 12 : 6;
  for (double Db = std::ceil(Low / Step) * Step; Db <= High + 1e-9; Db += Step) {
    const double Y = B.Y + B.H - (Db - Low) / (High - Low) * B.H;
    P.Line(B.X, Y, B.X + B.W, Y, Grid, 0.8);
    P.Text(Fixed(Db, 0), B.X - 5, Y, 8.5, Faint, 1);
  }
}

// Mean power of back-to-back 10 ms windows, in dB against full scale: a full-scale square wave
// reads 0, a sine about -3. Samples at the end that do not fill a window are dropped.
std::vector<double> LevelsOf(const std::vector<float>& Samples, int Rate, double GainDb) {
  std::vector<double> Out;
  const auto Hop = static_cast<std::size_t>(std::max(1L, std::lround(Rate / 100.0)));
  for (std::size_t From = 0; From + Hop <= Samples.size(); From += Hop) {
    double Sum = 0;
    for (std::size_t I = From; I < From + Hop; ++I) Sum += double{Samples[I]} * Samples[I];
    // Power, hence 10 and not 20 times the logarithm. Silence is held at 1e-12, or -120 dB, since
    // the logarithm of zero is minus infinity.
    Out.push_back(10 * std::log10(std::max(Sum / static_cast<double>(Hop), 1e-12)) + GainDb);
  }
  return Out;
}

// A level line over a box, clipped to the range: one point per value, or
// for more values than two a pixel, the loudest of each pixel's.
void LevelLine(Painter& P, const Box& B, const std::vector<double>& Levels, double Low, double High,
               double FromFraction = 0, double ToFraction = 1) {
  const std::size_t Most = static_cast<std::size_t>(2 * B.W);
  std::vector<double> Shown = Levels;
  if (Levels.size() > Most) {
    // With more values than buckets no bucket stays empty, so the seed does not survive. 3000
    // levels over a box 756 wide share 1512 buckets, the first two going to bucket 0; keeping the
    // louder lets a short peak show.
    Shown.assign(Most, -1e300);
    for (std::size_t I = 0; I < Levels.size(); ++I) {
      double& Loudest = Shown[I * Most / Levels.size()];
      Loudest = std::max(Loudest, Levels[I]);
    }
  }
  std::vector<double> Points;
  for (std::size_t I = 0; I < Shown.size(); ++I) {
    const double Fraction = FromFraction + (ToFraction - FromFraction) *
                                               (static_cast<double>(I) + 0.5) /
                                               static_cast<double>(Shown.size());
    const double Db = std::clamp(Shown[I], Low, High);
    Points.push_back(B.X + Fraction * B.W);
    Points.push_back(B.Y + B.H - (Db - Low) / (High - Low) * B.H);
  }
  P.Polyline(std::move(Points), LevelInk, 1.1);
}

void Panel(Painter& P, const Box& B, const std::string& Label) {
  P.Rect(B.X, B.Y, B.W, B.H, PanelShade);
  P.Line(B.X, B.Y + B.H, B.X + B.W, B.Y + B.H, Faint, 0.8);
  P.Text(Label, B.X + 4, B.Y + 8, 8.5, Faint);
}

std::string SlotLine(const SlotFit& F) {
  std::string Line = "slot " + std::to_string(F.Slot) + "  " + F.Output.filename().string() +
                     "  (" + F.Role + ", band " + std::to_string(F.Band) + ")";
  return Line;
}

std::string DetailLine(const SlotFit& F) {
  std::string Line = "from " + F.Source.filename().string() + ", " + Fixed(F.SourceSeconds, 2) +
                     " s at " + std::to_string(F.SourceRate) + " Hz; ";
  if (F.Role == "loop")
    Line += "section " + Fixed(F.SectionFrom, 3) + " to " + Fixed(F.SectionTo, 3) + " s";
  else
    Line += "starts at " + Fixed(F.OnsetSeconds, 3) + " s" + (F.Cut ? ", cut to its buffer" : "");
  Line += "; gain " + Fixed(F.GainDb, 1) + " dB";
  // to_string gives a minus but no plus, so the sign is added for positive steps: "+2 bands", "-1
  // band". Zero steps leave the clause out.
  if (F.Voicing && F.Voicing->Steps != 0)
    Line += "; voiced " + std::string(F.Voicing->Steps > 0 ? "+" : "") +
            std::to_string(F.Voicing->Steps) + " band" +
            (std::abs(F.Voicing->Steps) == 1 ? "" : "s") + ": pitch x" +
            Fixed(F.Voicing->PitchRatio, 3) + ", " + Fixed(F.Voicing->BrightnessDb, 1) +
            " dB bright";
  if (F.Seam)
    Line += "; seam jump " + Fixed(F.Seam->WrapStep, 4) + " against " +
            Fixed(F.Seam->InsideStep999, 4) + " inside";
  return Line;
}

// Draws one slot's row from Top downwards. S.Take has to be set, which LayOutFitReport checks
// before it calls.
void LayOutSlot(Painter& P, const SlotFit& F, const SlotPicture& S, double Top) {
  const bool IsLoop = F.Role == "loop";
  // The take is drawn before any gain; the file has the map's and fit's.
  const double Gain = std::pow(10.0, (F.SourceGainDb + F.GainDb) / 20.0);
  P.Text(SlotLine(F), Left, Top + 12, 11.5, Ink, 0, true);
  P.Text(DetailLine(F), Left, Top + 28, 9.5, Faint);

  // The take: its waveform, then its level, the part used marked on both.
  const Box Wave{Left, Top + 42, TakeRight - Left, WaveHeight};
  const Box Level{Left, Wave.Y + WaveHeight + PanelGap, Wave.W, LevelHeight};
  Panel(P, Wave,
        IsLoop ? "the take, as the gain leaves it; green: the section the loop is cut from"
               : "the take, as the gain leaves it; orange: the part kept");
  Panel(P, Level, "its 10 ms level, dBFS");
  const TakeWave& Take = *S.Take;
  const double Seconds = std::max(Take.Seconds, 1e-6);
  const double From = IsLoop ? F.SectionFrom : F.OnsetSeconds;
  // Frames divided by the file's rate gives the length kept: 24000 frames at 48000 Hz from an
  // onset of 0.2 s mark 0.2 to 0.7 s.
  const double To =
      IsLoop ? F.SectionTo : F.OnsetSeconds + static_cast<double>(F.Frames) / std::max(S.Rate, 1);
  for (const Box& B : {Wave, Level}) {
    const double X0 = B.X + std::clamp(From / Seconds, 0.0, 1.0) * B.W;
    const double X1 = B.X + std::clamp(To / Seconds, 0.0, 1.0) * B.W;
    P.Rect(X0, B.Y, std::max(1.0, X1 - X0), B.H, IsLoop ? SectionFill : KeptFill, 0.22);
  }
  const double Middle = Wave.Y + Wave.H / 2;
  P.Line(Wave.X, Middle, Wave.X + Wave.W, Middle, Grid, 0.8);
  const std::size_t Columns = Take.Lowest.size();
  for (std::size_t C = 0; C < Columns; ++C) {
    const double X = Wave.X + Wave.W * static_cast<double>(C) / static_cast<double>(Columns);
    const double High = std::clamp(Take.Highest[C] * Gain, -1.0, 1.0);
    const double Low = std::clamp(Take.Lowest[C] * Gain, -1.0, 1.0);
    // The bar spans the column's lowest to highest sample: 0.5 and -0.25 in a box 96 high start 24
    // above the middle and run 36 down. The least height keeps silence visible as a thin line.
    P.Rect(X, Middle - High * Wave.H / 2, std::max(0.8, Wave.W / static_cast<double>(Columns)),
           std::max(0.6, (High - Low) * Wave.H / 2), WaveInk, 0.85);
  }
  std::vector<double> TakeLevels(Take.LevelDb.begin(), Take.LevelDb.end());
  for (double& Db : TakeLevels) Db += F.SourceGainDb + F.GainDb;
  const auto [TakeLow, TakeHigh] = DbRange(TakeLevels, 24);
  DbAxis(P, Level, TakeLow, TakeHigh);
  LevelLine(P, Level, TakeLevels, TakeLow, TakeHigh);
  TimeAxis(P, Level, 0, Seconds, false);

  // The file as written: a loop twice round, or the cue; then the seam.
  const Box Twice{FileLeft, Wave.Y, PageWidth - Right - FileLeft, TwiceHeight};
  // Takes what is left of the left column's height: 96 + 8 + 70 less 80 + 22 makes 72, so both
  // columns end on the same line.
  const Box Zoom{FileLeft, Twice.Y + TwiceHeight + ZoomGap, Twice.W,
                 Level.Y + LevelHeight - (Twice.Y + TwiceHeight + ZoomGap)};
  const std::vector<float>& Written = S.Written;
  const double FileSeconds = static_cast<double>(Written.size()) / std::max(S.Rate, 1);
  std::vector<float> Played(Written);
  // The second copy is joined before the levels are taken, so the windows run on through the wrap
  // as in playback. Both passes are equally long, which puts the wrap at half width.
  if (IsLoop) Played.insert(Played.end(), Written.begin(), Written.end());
  const std::vector<double> FileLevels = LevelsOf(Played, S.Rate, 0);
  const auto [FileLow, FileHigh] = DbRange(FileLevels, 12);
  Panel(P, Twice, IsLoop ? "the loop's 10 ms level, twice round" : "the cue's 10 ms level");
  DbAxis(P, Twice, FileLow, FileHigh);
  LevelLine(P, Twice, FileLevels, FileLow, FileHigh);
  if (IsLoop)
    P.Line(Twice.X + Twice.W / 2, Twice.Y, Twice.X + Twice.W / 2, Twice.Y + Twice.H, WrapInk, 1,
           true);
  TimeAxis(P, Twice, 0, IsLoop ? 2 * FileSeconds : FileSeconds, false);

  const auto Span =
      static_cast<std::size_t>(std::lround((IsLoop ? SeamMs : CueStartMs) / 1000.0 * S.Rate));
  std::vector<float> Seen;
  if (IsLoop && Written.size() >= Span) {
    // The file's end goes first and its start after it, which puts the wrap at the middle of the
    // panel: at 48000 Hz, 960 samples on either side.
    Seen.assign(Written.end() - static_cast<std::ptrdiff_t>(Span), Written.end());
    Seen.insert(Seen.end(), Written.begin(),
                Written.begin() + static_cast<std::ptrdiff_t>(std::min(Span, Written.size())));
  } else {
    Seen.assign(Written.begin(),
                Written.begin() + static_cast<std::ptrdiff_t>(std::min(Span, Written.size())));
  }
  float Peak = 0;
  for (float V : Seen) Peak = std::max(Peak, std::fabs(V));
  // The largest sample fills nine tenths of the half height, so a quiet seam looks as tall as a
  // loud one and the label gives the true peak. Silence keeps a scale of 1 rather than dividing by
  // zero.
  const double Scale = Peak > 0 ? 0.9 / Peak : 1;
  const std::string ZoomLabel = (IsLoop ? "the seam, " + Fixed(SeamMs, 0) + " ms each side"
                                        : "its first " + Fixed(CueStartMs, 0) + " ms") +
                                std::string(", peak ") +
                                (Peak > 0 ? Fixed(20 * std::log10(Peak), 1) + " dBFS" : "silence");
  Panel(P, Zoom, ZoomLabel);
  const double ZoomMiddle = Zoom.Y + Zoom.H / 2;
  P.Line(Zoom.X, ZoomMiddle, Zoom.X + Zoom.W, ZoomMiddle, Grid, 0.8);
  std::vector<double> Points;
  for (std::size_t I = 0; I < Seen.size(); ++I) {
    Points.push_back(Zoom.X +
                     Zoom.W * (static_cast<double>(I) + 0.5) / static_cast<double>(Seen.size()));
    Points.push_back(ZoomMiddle - Seen[I] * Scale * Zoom.H / 2);
  }
  // Holds the stroke's width and corners inside the panel. Without the matching Unclip, later
  // shapes would be cut to this box too.
  P.Clip(Zoom.X, Zoom.Y, Zoom.W, Zoom.H);
  P.Polyline(std::move(Points), WaveInk, 1);
  P.Unclip();
  if (IsLoop) {
    P.Line(Zoom.X + Zoom.W / 2, Zoom.Y, Zoom.X + Zoom.W / 2, Zoom.Y + Zoom.H, WrapInk, 1, true);
    TimeAxis(P, Zoom, -SeamMs / 1000, SeamMs / 1000, true);
  } else {
    TimeAxis(P, Zoom, 0, CueStartMs / 1000, true);
  }
}

}  // namespace

Picture LayOutFitReport(const FitReport& Report, const TextMeasure& Measure) {
  Picture Out;
  Out.Width = PageWidth;
  Out.Height = TitleHeight + RowHeight * static_cast<double>(Report.Slots.size()) + 10;
  Painter P(Out, Measure);
  // A new RGB image starts black and an SVG has no background of its own, so the white has to go
  // in first.
  P.Rect(0, 0, Out.Width, Out.Height, {1, 1, 1});
  P.Text("gearwind fit: " + std::to_string(Report.Slots.size()) +
             (Report.Slots.size() == 1 ? " slot" : " slots") + " as 16-bit PCM, " +
             std::to_string(Report.Rate) + " Hz, " + (Report.Channels == 1 ? "mono" : "stereo"),
         Left, 20, 15, Ink, 0, true);
  P.Text(
      "Left: the take with the part each slot was made from, and its level. Right: the file "
      "as written, a loop twice round with its wrap dashed, and a zoom on the seam (a cue: "
      "its start).",
      Left, 40, 9.5, Faint);
  double Top = TitleHeight;
  for (const SlotFit& F : Report.Slots) {
    // Checked before LayOutSlot follows either one; a report made without pictures is a mistake of
    // the caller, hence logic_error.
    if (!F.Picture || !F.Picture->Take)
      throw std::logic_error("slot " + std::to_string(F.Slot) + " has no picture");
    P.Line(Left, Top, PageWidth - Right, Top, Grid, 1);
    LayOutSlot(P, F, *F.Picture, Top + 6);
    Top += RowHeight;
  }
  return Out;
}

// Report is captured by reference, which holds because DrawShapes calls the layout before it
// returns. A logic_error from the layout comes out before the output file is opened.
void DrawFitReport(const FitReport& Report, const std::filesystem::path& Path,
                   PictureFormat Format) {
  DrawShapes([&Report](const TextMeasure& Measure) { return LayOutFitReport(Report, Measure); },
             Path, Format);
}

}  // namespace gearwind
