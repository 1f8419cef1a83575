// The pictures' painter: collects the shapes of a Picture in drawing order,
// with the calls a painter would take; texts are never smaller than the
// floor it is given. The timeline and fit's report draw with it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tools/timeline/timeline_layout.h"

namespace gearwind {

class Painter {
 public:
  Painter(Picture& Into, const TextMeasure& Measure, double TextFloor = 0)
      : Out(Into), Measured(Measure), Floor(TextFloor) {}

  void Rect(double X, double Y, double W, double H, Colour K, double Alpha = 1.0) {
    Shape S;
    S.What = Shape::Kind::Rect;
    S.X = X, S.Y = Y, S.W = W, S.H = H, S.Ink = K, S.Alpha = Alpha;
    Out.Shapes.push_back(std::move(S));
  }

  void Line(double X0, double Y0, double X1, double Y1, Colour K, double Width = 1,
            bool Dashed = false) {
    Shape S;
    S.What = Shape::Kind::Line;
    S.X = X0, S.Y = Y0, S.W = X1 - X0, S.H = Y1 - Y0, S.Ink = K, S.Width = Width;
    S.Dashed = Dashed;
    Out.Shapes.push_back(std::move(S));
  }

  double TextWidth(const std::string& Text, double Size, bool Bold = false) const {
    return Measured(Text, std::max(Size, Floor), Bold);
  }

  // Anchor: 0 left, 0.5 centre, 1 right; Y is the text's vertical middle.
  void Text(const std::string& Text, double X, double Y, double Size, Colour K, double Anchor = 0.0,
            bool Bold = false) {
    Shape S;
    S.What = Shape::Kind::Text;
    S.Text = Text, S.X = X, S.Y = Y, S.Size = std::max(Size, Floor), S.Ink = K, S.Anchor = Anchor;
    S.Bold = Bold;
    Out.Shapes.push_back(std::move(S));
  }

  void Polyline(std::vector<double> Points, Colour K, double Width = 1) {
    if (Points.size() < 4) return;
    Shape S;
    S.What = Shape::Kind::Polyline;
    S.Points = std::move(Points), S.Ink = K, S.Width = Width;
    Out.Shapes.push_back(std::move(S));
  }

  void Clip(double X, double Y, double W, double H) {
    Shape S;
    S.What = Shape::Kind::ClipBegin;
    S.X = X, S.Y = Y, S.W = W, S.H = H;
    Out.Shapes.push_back(std::move(S));
  }

  void Unclip() {
    Shape S;
    S.What = Shape::Kind::ClipEnd;
    Out.Shapes.push_back(std::move(S));
  }

  // The shapes from here to Resume go after the others, once Flush is
  // called: labels a strip draws past its own clip.
  void Defer() { Deferring = Out.Shapes.size(); }
  void Resume() {
    Later.insert(Later.end(), std::make_move_iterator(Out.Shapes.begin() + Deferring),
                 std::make_move_iterator(Out.Shapes.end()));
    Out.Shapes.resize(Deferring);
  }
  void Flush() {
    Out.Shapes.insert(Out.Shapes.end(), std::make_move_iterator(Later.begin()),
                      std::make_move_iterator(Later.end()));
    Later.clear();
  }

 private:
  std::size_t Deferring = 0;
  std::vector<Shape> Later;
  Picture& Out;
  const TextMeasure& Measured;
  double Floor;
};

}  // namespace gearwind
