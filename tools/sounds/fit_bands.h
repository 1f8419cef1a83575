// One roar, five bands: how fit makes the five wind loops from one take,
// and the preview a designer judges a folder by before flying it.
//
// Airflow noise grows louder and higher as the airspeed rises: its power
// with about the fifth to sixth power of the speed, its spectrum moving up
// in proportion to it. The bands are 20 knots apart (180+, 160, 140, 120,
// 100; band 1 fastest), so each step up a band is made of three small
// steps, each settable:
//   - a level step (--band-step, the loudness between neighbouring loops);
//   - a pitch step (--pitch-step), a resampling ratio: the take is read
//     that much faster for each band above its own, slower below;
//   - a brightness step (--brightness-step), a gentle first-order high
//     shelf above BrightnessCornerHz, this many dB per band.
// The defaults and why they are what they are: see the constants.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gearwind {

// Aerodynamic noise rises by 50 to 60 log10 of the speed ratio: 2.7 to 3.3
// dB from 150 to 170 knots. fit's folder default of 2 dB per band (fit.h)
// is kept: it is what the demo set's loops step by on average (1.3 to 2.3
// dB), and a step heard in every band change is better a little small than
// a jump.
//
// The spectrum moves with the speed (a Strouhal number: 13 % from 150 to
// 170 knots), but a resampled take moves everything in it, its cavities and
// rattles too, which do not move so far; half the physical step, a
// semitone (1.06), reads as faster air without turning the take into
// another sound. Band 1 against band 5 is then a major third.
constexpr double DefaultPitchStep = 1.06;

// The rest of the spectrum's climb: at the 6 dB per octave a broadband roar
// falls above its peak, the third of an octave of movement the pitch step
// leaves out is about 0.7 dB per band above the peak. A shelf of 1 dB a
// band above 2 kHz keeps the faster bands a touch brighter, as the demo
// set's are, and too gentle to ring or hiss.
constexpr double DefaultBrightnessStepDb = 1.0;
constexpr double BrightnessCornerHz = 2000;

// The band whose take is given, unless --band says otherwise: the middle
// one, so that no loop is more than two steps from it.
constexpr int DefaultTakeBand = 3;

// How far Band's loop lies from the take's: the pitch ratio its take is
// read at and the shelf's gain.
struct BandVoicing {
  int Steps = 0;  // TakeBand - Band: positive for the faster bands
  double PitchRatio = 1;
  double BrightnessDb = 0;
};
BandVoicing VoicingOf(int Band, int TakeBand, double PitchStep, double BrightnessStepDb);

// The first-order high shelf, GainDb above CornerHz and nothing far below
// it, on interleaved samples, in place.
void ApplyBrightness(std::span<float> Samples, int Channels, int Rate, double GainDb,
                     double CornerHz = BrightnessCornerHz);
// The same on a loop, as if it had played round for ever: its wrap stays as
// seamless as it was.
void ApplyBrightnessRound(std::vector<float>& Loop, int Channels, int Rate, double GainDb,
                          double CornerHz = BrightnessCornerHz);

// ---- The preview -------------------------------------------------------------

// A band's three sounds as the gauge plays them, full scale 1.0,
// interleaved; a cue may be empty.
struct PreviewBand {
  std::span<const float> Loop, DownCue, UpCue;
};

// How the preview lays out each band: the gauge's normal cycle, with the
// clunk at the first update 40 ticks after the gear leaves the uplock and
// the roar from 49 ticks on (0.49 s later at 18.2 updates a second, so the
// two overlap by the clunk's last few ms), the roar three times round its
// loop, then the whine in the update that stops the roar; a second of
// silence before the next band.
constexpr int PreviewLoopPasses = 3;
constexpr double PreviewGapSeconds = 1.0;

// The preview: the bands from 5 (slowest) up to 1, so that the roar is
// heard rising with the airspeed, those without a loop left out. Mixed as
// the sound device mixes: the voices summed, the sum held to 16 bits.
std::vector<std::int16_t> MixPreview(std::span<const std::optional<PreviewBand>> Bands,
                                     int Channels, int Rate);

// Seconds from the clunk's start to the roar's in a normal cycle.
double PreviewRoarDelaySeconds();

}  // namespace gearwind
