// Checks a sound folder as the gauge will load it, slot by slot, with the
// module's own WAV reader on the stand-in file layer and the stand-in sound
// device, and says what the gauge will do with each slot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/audio/levels.h"

namespace gearwind {

struct CheckedFormat {
  std::uint16_t Tag = 0;
  std::uint16_t Channels = 0;
  std::uint32_t SamplesPerSec = 0;
  std::uint32_t AvgBytesPerSec = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  std::uint16_t ExtraBytes = 0;
};

// The options of a slot's fix, the flags of the fit command it prints
// beyond --slot, -o and --in-place: what a caller that runs fit itself
// (the studio) passes.
struct FixOptions {
  bool Stereo = false;
  std::optional<int> Rate;
  std::optional<double> CrossfadeMs;
  std::optional<double> GainDb;
};

struct SlotCheck {
  int Slot = 0;
  std::string File;                   // the name as the gauge opens it
  bool Loads = false;                 // the slot gets a buffer
  std::optional<std::string> Reason;  // why it stays empty
  std::optional<long long> Status;    // the reader's or the platform's code, open or seek
  std::optional<CheckedFormat> Format;
  std::optional<std::uint32_t> DataBytes;
  std::optional<std::uint32_t> BufferBytes;
  std::optional<std::uint32_t> LoadedBytes;  // sample bytes read into the buffer
  // For a slot that loads: how the data fits the buffer, or that the
  // buffer holds nothing but silence.
  std::string Note;
  bool OnlySilence = false;
  std::string DiskName;  // the file's name in the folder, as the file layer finds it
  // How the slot will sound, measured on the bytes the bank put in its
  // buffer as the device hears them (one or two channels): a loop's whole
  // buffer as looped, with its seam; a cue's loaded sound, and what it
  // reaches played over its band's loop when that loads.
  std::optional<LevelFigures> Levels;
  std::optional<SeamFigures> Seam;
  std::optional<OverlapFigures> OverLoop;
  std::string LevelsNote;  // why there are no figures for a slot that loads
  // A slot that loads but will not sound as meant: a format the DirectSound
  // of 1998 refused, a loop cut or padded, a seam that clicks, a cue that
  // clips over its loop. Listed; they do not fail the check.
  std::vector<std::string> Warnings;
  // What the figures show that is not a fault of the file: a cue that only
  // a reversed lever plays over its loop's loudest part, and what it then
  // reaches.
  std::vector<std::string> LevelNotes;
  // The gearwind fit command that makes the file load without a warning,
  // keeping the original beside it; empty when fit cannot. Advice then
  // says what would.
  std::string Fix;
  std::optional<FixOptions> FixWith;  // the options of Fix, when there is one
  std::string Advice;
  // Why the slot stays empty or silent, as a stable code (see
  // slot_reasons.h); null for a slot that loads its sound.
  const char* ReasonCode = nullptr;
  bool OnDisk = false;  // DiskName is an entry of the folder, not just the name looked for
  // For a missing file: the files of the folder with a near name, which the
  // gauge will not open, and the command that renames the first.
  std::vector<std::string> NearNames;
  std::string Rename;
};

// Runs in the current directory, whose "Sound" must be the folder to check
// (see SoundStage). Returns one entry per slot in table order; the fit
// commands name the folder "Sound".
std::vector<SlotCheck> CheckSoundFolder();

// The slots' verdicts alone (loads, the reason, silence), without the level
// figures, their warnings and the fit commands: what an explanation of a
// render needs, for a fraction of the time.
std::vector<SlotCheck> CheckSoundFolderLoads();

// True when every slot gets a buffer with some of its sound in it.
bool AllLoad(const std::vector<SlotCheck>& Report);

// When the folder holds no slot's file but has a Sound folder of its own (the
// simulator's folder was given), the advice to check that one.
std::optional<std::string> FolderAdvice(const std::filesystem::path& Folder,
                                        const std::vector<SlotCheck>& Report);

// The slot files' folder as the user named it, for the fit commands in
// the report. Runs in the current directory, as CheckSoundFolder.
std::vector<SlotCheck> CheckSoundFolder(const std::string& Shown);

// A status as check prints it: "0x" and at least four hex digits, upper
// case (0x8007000E).
std::string StatusText(long long Status);

// The lines check prints about a slot beside its verdict, unindented: the
// name it was found under or the near names of a missing file, and the
// slot's figures. FormatCheckText prints them; the studio shows them.
struct SlotCheckTexts {
  std::vector<std::string> Names;
  std::string Levels;    // the figures, or why there are none
  std::string Seam;      // a loop's
  std::string OverLoop;  // a cue's, over its band's loop
};
SlotCheckTexts CheckTextsOf(const SlotCheck& C);

std::string FormatCheckText(const std::vector<SlotCheck>& Report, const std::string& Folder);
std::string FormatCheckJson(const std::vector<SlotCheck>& Report);

// Several folders at once: each checked in turn, then a summary.
struct FolderCheck {
  std::string Folder;  // as the user named it
  std::vector<SlotCheck> Slots;
  std::optional<std::string> Advice;  // see FolderAdvice
};

// Checks every folder, after making sure each is one (InputError names the
// first that is not, before any is checked).
std::vector<FolderCheck> CheckSoundFolders(const std::vector<std::string>& Folders);

std::string FormatFoldersSummary(const std::vector<FolderCheck>& Checks);
// {"folders": [{"folder", "passes", "advice", "slots": [the one-folder array]}],
//  "passed", "failed"}
std::string FormatFoldersJson(const std::vector<FolderCheck>& Checks);

}  // namespace gearwind
