// The timeline picture of a render: one time axis, and lanes for the gear
// position, the lever, the airspeed with its band boundaries, the gear
// phase, and each of the fifteen sound slots, showing when each plays and
// whether looped or once.
#pragma once

#include <filesystem>
#include <functional>

#include "tools/render/render_result.h"
#include "tools/timeline/timeline_layout.h"

namespace gearwind {

enum class PictureFormat { Png, Svg };

// The format a path asks for by its extension (.png or .svg, any case);
// throws std::invalid_argument for anything else.
PictureFormat PictureFormatOf(const std::filesystem::path& Path);

// Draws the timeline into Path in the given format; throws
// std::runtime_error when the file cannot be written.
void DrawTimeline(const RenderResult& Result, const std::filesystem::path& Path,
                  PictureFormat Format);

// The cairo back end for any picture of plain shapes: Lay is handed cairo's
// own measure of text and gives the shapes, which are drawn into Path.
// Throws std::runtime_error when the file cannot be written.
void DrawShapes(const std::function<Picture(const TextMeasure&)>& Lay,
                const std::filesystem::path& Path, PictureFormat Format);

// Gives back the font and drawing caches that cairo and fontconfig keep for
// the life of the process, so that a leak checker sees only real leaks. Call
// it once, when no more pictures will be drawn.
void ReleaseDrawingCaches();

}  // namespace gearwind
