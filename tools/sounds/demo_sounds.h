// The demo sound set: fifteen files synthesized here, one per sound slot, so
// that the gauge can be heard without any sound files from elsewhere.
//
// Every file is 16-bit mono PCM at 22.05 kHz. A band's wind loop is exactly
// 1.3 seconds, the length of its buffer, and its last sample runs on into its
// first, so it loops without a click. Faster bands roar brighter and louder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/output/output_file.h"

namespace gearwind {

constexpr int DemoSampleRate = 22050;
constexpr int DemoLoopFrames = DemoSampleRate * 13 / 10;    // 1.3 s, a Loop buffer
constexpr int DemoUpCueFrames = DemoSampleRate * 13 / 10;   // 1.3 s, an UpCue buffer
constexpr int DemoDownCueFrames = DemoSampleRate * 5 / 10;  // 0.5 s, a DownCue buffer

// Band 1 (fastest) to 5.
std::vector<std::int16_t> SynthesizeWindLoop(int Band);
std::vector<std::int16_t> SynthesizeExtensionClunk(int Band);
std::vector<std::int16_t> SynthesizeRetractionWhine(int Band);

// The sound of slot 1 to 15, by the slot's band and role.
std::vector<std::int16_t> SynthesizeSlot(int Slot);

// The file name of a slot as it lies in the Sound folder
// ("QUAV_A320_gear_1.wav").
std::filesystem::path SlotFileName(int Slot);

// The whole WAV file of slot 1 to 15, byte for byte as WriteDemoSounds
// writes it.
std::string DemoSoundFile(int Slot);

// Writes the fifteen files into Folder (made if missing); each file appears
// whole or not at all. Returns their paths in slot order. Throws
// std::runtime_error when a file cannot be written.
std::vector<std::filesystem::path> WriteDemoSounds(const std::filesystem::path& Folder);

// Writes the fifteen files as outputs of Outputs into Folder, which must
// exist; messages name them inside Folder as it is given. They appear when
// Outputs commits. Files that are there already are replaced only with
// MayReplace; otherwise the refusal ends with Hint. Returns their paths in
// slot order.
std::vector<std::filesystem::path> AddDemoSounds(OutputSet& Outputs,
                                                 const std::filesystem::path& Folder,
                                                 bool MayReplace, const std::string& Hint = {});

}  // namespace gearwind
