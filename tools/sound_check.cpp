// The slots are loaded by the bank's own load routine, which reports the
// step each one stopped at and the status of the call that stopped it; a
// refused buffer is explained by the sound device's own judgement of the
// description. This file only puts those findings into words.
#include "tools/sound_check.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/posix/standin.h"
#include "sound/sound_bank.h"
#include "sound/voices.h"
#include "sound/wav_reader.h"
#include "tools/audio_in.h"
#include "tools/demo_sounds.h"
#include "tools/fit.h"
#include "tools/input_error.h"
#include "tools/near_names.h"
#include "tools/slot_reasons.h"
#include "tools/sound_stage.h"

namespace gearwind {

namespace {

// Turns the load report of each sound slot into a SlotCheck and prints the results as text or
// JSON. CheckSoundFolders enters each folder and calls CheckSoundFolder, which loads the bank and
// sends every slot through CheckSlot, MeasureSlot and WarnOfLoop. Measuring must come before
// ReleaseSoundBank, because it reads the buffers the bank holds. Overlap warnings follow once
// every loop is measured, and PlanFix comes last since it reads those warnings. File access inside
// a check goes through the relative path "Sound/", so it depends on the current directory. The
// formatting functions only read the finished checks.
std::string Hex(long long Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

// Three significant digits, not three decimals: 0.04567 becomes "0.0457 s", and a value of 1000 or
// more switches to exponent form, 1234 giving "1.23e+03 s".
std::string Seconds(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3g s", Value);
  return Text;
}

std::string Bytes(std::uint64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

// A null result means the tag has no entry here, and DescribeTag then falls back to the number
// alone. For 0xFFFE this names only the outer tag; the sub-format such a header carries is not
// looked at.
const char* TagName(std::uint16_t Tag) {
  switch (Tag) {
    case 0x0001:
      return "PCM";
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0003:
      return "IEEE float";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0055:
      return "MPEG layer 3";
    case 0xFFFE:
      return "extensible";
    default:
      return nullptr;
  }
}

// The number is shown either way: 0x0055 gives "MPEG layer 3 (0x0055)", while an unlisted 0x1234
// gives "format tag 0x1234".
std::string DescribeTag(std::uint16_t Tag) {
  const char* Name = TagName(Tag);
  return Name ? std::string(Name) + " (" + Hex(Tag, 4) + ")" : "format tag " + Hex(Tag, 4);
}

// Name and Error are never both set. Both empty means the folder was searched and holds no match,
// which CheckSlot reports as a missing file and not as an unreadable folder.
struct DiskLookup {
  std::string Name;   // empty when no entry matches
  std::string Error;  // set when the folder itself cannot be searched
};

// The file the stand-in file layer will open for Leaf in the current
// directory's Sound folder, as it resolves names: exact first, else the
// entry that matches when letter case is ignored.
DiskLookup OnDiskName(const std::string& Leaf) {
  struct stat Status;
  if (::stat(("Sound/" + Leaf).c_str(), &Status) == 0) return {Leaf, ""};
  // ENOENT and ENOTDIR go on to the listing, since another spelling may still match; other errors,
  // such as a folder without search permission, are reported at once. When the Sound folder itself
  // is absent, stat also gives ENOENT, and it is the opendir below that fails and supplies the
  // message.
  if (errno != ENOENT && errno != ENOTDIR)
    return {"", std::string("the sound folder cannot be searched (") + std::strerror(errno) + ")"};
  DIR* Listing = ::opendir("Sound");
  if (Listing == nullptr)
    return {"", std::string("the sound folder cannot be listed (") + std::strerror(errno) + ")"};
  std::string Found;
  while (const dirent* Entry = ::readdir(Listing)) {
    // readdir returns entries in no fixed order, so among several spellings the smallest in byte
    // order is kept to make the answer repeatable. With "Roar.wav" and "ROAR.WAV" present,
    // "ROAR.WAV" is chosen, as capitals sort before small letters.
    if (::strcasecmp(Entry->d_name, Leaf.c_str()) == 0 && (Found.empty() || Entry->d_name < Found))
      Found = Entry->d_name;
  }
  ::closedir(Listing);
  return {Found, ""};
}

// Words for a WavOpen failure, with a look at the file's first bytes where
// the reader's code covers several cases.
std::string OpenFailure(int Status, const std::string& DiskPath) {
  // A RIFF header is 12 bytes; a file shorter than that is described by its
  // size, whichever of the reader's checks it failed first.
  constexpr std::uintmax_t RiffHeaderBytes = 12;
  // The error_code form keeps a failed size query from throwing; the status alone then decides the
  // wording.
  std::error_code SizeError;
  const std::uintmax_t Size = std::filesystem::file_size(DiskPath, SizeError);
  // A file that could not be opened is left out of the size test, since its length would not
  // explain that failure.
  if (Status != WavErrCannotOpen && !SizeError && Size < RiffHeaderBytes)
    return "the file is " + Bytes(Size) + " long, too short to hold a 12-byte RIFF header";
  switch (Status) {
    case WavErrCannotOpen:
      return "the file cannot be opened (is it a readable file?)";
    case WavErrNoMemory:
      return "no memory for the format block";
    case WavErrCannotRead:
      return "the format chunk ends inside its first 16 bytes or its extra-size word";
    case static_cast<int>(MMIOERR_CHUNKNOTFOUND):
      return "no \"fmt \" chunk inside the RIFF chunk";
    case static_cast<int>(MMIOERR_CANNOTREAD):
      return "the file is too short to hold a RIFF header";
    // This one status stands for several faults, so the first 12 bytes are read again to tell them
    // apart: bytes 0 to 3 must be "RIFF" and bytes 8 to 11 "WAVE". The count read is tested before
    // each comparison, as a short read leaves the rest of Head zero. When both marks are right,
    // what remains is the format chunk.
    case WavErrNotWave: {
      char Head[12] = {};
      std::ifstream In(DiskPath, std::ios::binary);
      In.read(Head, sizeof Head);
      const auto Got = In.gcount();
      if (Got < 4 || std::string(Head, 4) != "RIFF")
        return "not a RIFF file (it does not begin with \"RIFF\")";
      if (Got < 12 || std::string(Head + 8, 4) != "WAVE")
        return "a RIFF file, but not of form \"WAVE\"";
      return "the format chunk is shorter than 16 bytes, or its extra format bytes are cut off";
    }
    default:
      return "the file layer cannot read it (code " + std::to_string(Status) + ")";
  }
}

// Why the sound device refuses the buffer the gauge describes for this
// format, in the device's own terms.
std::string DeviceRefusal(HRESULT Result, WAVEFORMATEX F, std::uint32_t BufferBytes) {
  DSBUFFERDESC Description;
  // The verdict comes from a description built anew from the format and byte count. Result takes
  // no part in choosing the reason; it only appears as the code in the final text.
  DescribeSlotBuffer(Description, &F, BufferBytes);
  const standin::BufferVerdict Verdict = standin::JudgeBuffer(Description);
  std::string Why;
  using standin::BufferFault;
  switch (Verdict.Fault) {
    case BufferFault::Length:
      Why = "the buffer length " + Bytes(BufferBytes) + " is outside 4 to 268435455 bytes";
      if (F.nAvgBytesPerSec == 0) Why += " (the format's average byte rate is 0)";
      break;
    case BufferFault::NoChannels:
      Why = "the format has 0 channels";
      break;
    case BufferFault::NoRate:
      Why = "the sample rate is 0 Hz";
      break;
    case BufferFault::PartialBytes:
      Why = std::to_string(F.wBitsPerSample) +
            "-bit samples; the device plays samples of whole bytes (8, 16, 24, 32 bits, ...)";
      break;
    // The expected figure is channels times whole bytes per sample: 2 channels of 16 bits take 2 *
    // (16 / 8) = 4.
    case BufferFault::BlockAlign:
      Why = "block align " + std::to_string(F.nBlockAlign) + " where " +
            std::to_string(F.nChannels) + " channels of " + std::to_string(F.wBitsPerSample) +
            "-bit samples take " + std::to_string(F.nChannels * (F.wBitsPerSample / 8));
      break;
    case BufferFault::NoByteRate:
      Why = "the format's average byte rate is 0";
      break;
    default:
      Why = "the device could not make it";
      break;
  }
  // HRESULT is a signed 32-bit type and failures are negative. Without the cast, widening to long
  // long would extend the sign, and 0x88780064 would print as 0xFFFFFFFF88780064.
  return "the sound device refuses the buffer (" + Hex(static_cast<std::uint32_t>(Result), 8) +
         "): " + Why;
}

// What the DirectSound of 1998 created buffers for: 8 or 16 bits, one or
// two channels, 100 to 200000 Hz. Today's takes more (see JudgeBuffer).
bool FirstWidth(const WAVEFORMATEX& F) {
  return F.wBitsPerSample == 8 || F.wBitsPerSample == 16;
}
bool FirstChannels(const WAVEFORMATEX& F) {
  return F.nChannels <= 2;
}
bool FirstRate(std::uint32_t Rate) {
  return Rate >= 100 && Rate <= 200000;
}

// Gives one warning for each limit passed, so 24-bit samples in 6 channels yield two, and a format
// within all three limits yields an empty list.
std::vector<std::string> Warnings1998(const WAVEFORMATEX& F) {
  std::vector<std::string> Limits;
  if (!FirstWidth(F))
    Limits.push_back(std::to_string(F.wBitsPerSample) + "-bit samples, not 8 or 16");
  if (!FirstChannels(F)) Limits.push_back(std::to_string(F.nChannels) + " channels, not 1 or 2");
  if (!FirstRate(F.nSamplesPerSec))
    Limits.push_back(std::to_string(F.nSamplesPerSec) + " Hz, outside 100 to 200000 Hz");
  std::vector<std::string> Out;
  for (const std::string& Limit : Limits)
    Out.push_back("plays on current Windows; the DirectX of 1998 refused it (" + Limit + ")");
  return Out;
}

std::string Quoted(const std::string& Text) {
  return ShellQuoted(Text);
}

// Needs Format, DataBytes and BufferBytes set, as CheckSlot does before calling it. The sizes are
// unsigned, so each subtraction stands behind the comparison that keeps it from wrapping. At 22050
// bytes/s, 24255 bytes of data for a 22050-byte buffer are reported as 2205 bytes, or 0.1 s, cut.
std::string FitNote(const SlotCheck& C) {
  const double Rate = C.Format->AvgBytesPerSec;
  const std::uint32_t Data = *C.DataBytes, Buffer = *C.BufferBytes;
  // Slots count from 1 and the table from 0, here and wherever a slot number indexes a table, a
  // report or a sound.
  const SoundSlotRow& Row = SoundSlotTable[C.Slot - 1];
  if (Data == Buffer) return "the data fills the buffer exactly";
  if (Data > Buffer)
    return "cut: the last " + Bytes(Data - Buffer) + " (" + Seconds((Data - Buffer) / Rate) +
           ") of the data are never heard";
  std::string Note = "padded: " + Bytes(Buffer - Data) + " (" + Seconds((Buffer - Data) / Rate) +
                     ") of silence after the sound";
  if (Row.Role == Loop) Note += ", a silent gap on every pass of the loop";
  return Note;
}

// Follows the loading steps in order and returns at the one that stopped the slot. Fields are
// filled in as the steps pass, so the optional ones show how far loading got: Format is set once
// the file has opened, DataBytes and BufferBytes once the data chunk is found, LoadedBytes only
// when a buffer was kept. Every return that leaves Loads unset has set Reason, which
// FormatCheckText relies on.
SlotCheck CheckSlot(int Slot, const SlotLoadReport& R) {
  const SoundSlotRow& Row = SoundSlotTable[Slot - 1];
  SlotCheck C;
  C.Slot = Slot;
  C.File = Row.FileName;
  // A name with no backslash stays whole: find then returns npos, and npos + 1 wraps to 0.
  const std::string Leaf = C.File.substr(C.File.find('\\') + 1);
  const DiskLookup OnDisk = OnDiskName(Leaf);
  // DiskName falls back to the looked-for name, so it can be used to form a path even for a
  // missing file. OnDisk tells whether the file was really found.
  C.DiskName = OnDisk.Name.empty() ? Leaf : OnDisk.Name;
  C.OnDisk = !OnDisk.Name.empty();
  // Every slot that stays empty or silent is marked by Failed, after its
  // finding is set: the code comes from the step and the finding together.
  SlotFinding Finding = SlotFinding::Plain;
  // Finding is captured by reference, so Failed sees whatever the branch assigned just before the
  // call. Plain stays in force where the step alone tells the story.
  const auto Failed = [&](SlotCheck& Out) -> SlotCheck& {
    Out.ReasonCode = SlotReasonCode(R.Step, Finding);
    return Out;
  };

  switch (R.Step) {
    case SlotNoDevice:
      C.Reason = "no sound device could be opened";
      return Failed(C);
    case SlotOpen:
      C.Status = R.Status;
      // The folder error is tested first because it also leaves Name empty; tested second, an
      // unreadable folder would be reported as a missing file.
      if (!OnDisk.Error.empty()) {
        Finding = SlotFinding::FolderUnreadable;
        C.Reason = "cannot be read: " + OnDisk.Error +
                   "; let the simulator's user read and search the folder";
      } else if (OnDisk.Name.empty()) {
        Finding = SlotFinding::FileAbsent;
        C.Reason = "missing: no file named " + Leaf + " in the sound folder (letter case aside)";
        C.NearNames = NearNames("Sound", Leaf);
      } else {
        if (R.Status == WavErrCannotOpen) Finding = SlotFinding::FileUnopenable;
        C.Reason = "does not open as a WAV file: " + OpenFailure(R.Status, "Sound/" + OnDisk.Name);
      }
      return Failed(C);
    default:
      break;
  }
  // Steps that get this far have a format to show, so it is copied even for a slot that fails
  // below.
  const WAVEFORMATEX& F = R.Format;
  C.Format = CheckedFormat{F.wFormatTag,  F.nChannels,      F.nSamplesPerSec, F.nAvgBytesPerSec,
                           F.nBlockAlign, F.wBitsPerSample, F.cbSize};
  if (R.Step == SlotNotPcm) {
    C.Reason = "not PCM: " + DescribeTag(F.wFormatTag) + "; the gauge loads PCM only";
    return Failed(C);
  }
  if (R.Step == SlotSeekData) {
    C.Status = R.Status;
    C.Reason = "no \"data\" chunk inside the RIFF chunk";
    return Failed(C);
  }
  // The remaining steps come after the data chunk was found, so both sizes are recorded before the
  // buffer failures are sorted out. A slot whose buffer was refused therefore still shows its
  // sizes.
  C.DataBytes = R.DataBytes;
  C.BufferBytes = R.BufferBytes;
  switch (R.Step) {
    case SlotCreateBuffer:
      C.Status = static_cast<std::uint32_t>(R.Status);
      C.Reason = DeviceRefusal(R.Status, F, R.BufferBytes);
      return Failed(C);
    case SlotLock:
      C.Status = static_cast<std::uint32_t>(R.Status);
      C.Reason = "the sound device refuses to lock the buffer (" +
                 Hex(static_cast<std::uint32_t>(R.Status), 8) +
                 "), so the gauge gives the buffer back";
      return Failed(C);
    case SlotLockEmpty:
      C.Reason =
          "the sound device's lock gives no bytes to fill, so the gauge gives the "
          "buffer back";
      return Failed(C);
    default:
      break;
  }

  // Loaded: what the buffer holds, read back from the device.
  standin::BufferInfo Held;
  // The report says the slot loaded, but the device has the last word: if it knows no buffer for
  // this voice, the slot counts as empty.
  if (!standin::DescribeBuffer(VoiceOf(Slot), Held)) {
    Finding = SlotFinding::NoBufferKept;
    C.Reason = "the gauge kept no buffer for it";
    return Failed(C);
  }
  C.Loads = true;
  // The size the device holds replaces the one from the load report, and the comparisons in
  // FitNote and WarnOfLoop use it.
  C.BufferBytes = Held.Bytes;
  C.LoadedBytes = R.GotBytes;
  C.Warnings = Warnings1998(F);
  // At most a buffer's worth is read: the claimed data length or the buffer size, whichever is
  // smaller.
  const std::uint32_t Wanted = std::min(R.DataBytes, Held.Bytes);
  // Nothing arrived although something was wanted. Loads stays true here and a reason code is set
  // as well, so callers must test OnlySilence beside Loads. A data chunk that claims 0 bytes makes
  // Wanted 0 and takes the other branch, where it is described as padding.
  if (R.GotBytes == 0 && Wanted > 0) {
    C.OnlySilence = true;
    Finding = SlotFinding::OnlySilence;
    Failed(C);
    std::error_code Ignored;
    const auto Size = std::filesystem::file_size("Sound/" + C.DiskName, Ignored);
    std::string Note = "loads silence only: the data chunk claims " + Bytes(R.DataBytes);
    // The test keeps the unsigned subtraction from wrapping when the file ends before its data
    // begins. With a 1000-byte file and data at offset 44, the note says the file holds 956 bytes
    // of it.
    if (!Ignored && Size >= R.DataOffset)
      Note += " but the file holds " + Bytes(Size - R.DataOffset) + " of it";
    Note += ", so the read of " + Bytes(Wanted) + " fails and the whole buffer is silence";
    C.Note = Note;
  } else {
    C.Note = FitNote(C);
  }
  return C;
}

// The name the file has on disk when it is not the one looked for, and the
// near names of a missing one.
std::string NameLines(const SlotCheck& C) {
  std::string Out;
  // Compares against the slot's exact file name, so the line appears only when the match needed
  // letter case to be ignored.
  if (C.OnDisk && C.DiskName != SlotFileName(C.Slot).string())
    Out += "    found on disk as " + C.DiskName +
           ": the gauge opens it, as Windows does, whatever the letter case\n";
  if (!C.NearNames.empty()) {
    Out += "    did you mean " + C.NearNames.front() + "? The gauge will not open that name";
    // The first near name is already in the question, so the list starts at index 1: names A, B
    // and C give "did you mean A?" and then "(also near: B, C)".
    if (C.NearNames.size() > 1) {
      Out += " (also near:";
      for (std::size_t At = 1; At < C.NearNames.size(); ++At)
        Out += (At == 1 ? " " : ", ") + C.NearNames[At];
      Out += ")";
    }
    // Rename is filled in by CheckSoundFolders after the slots are checked; when CheckSoundFolder
    // is called directly it is not set there.
    Out += C.Rename.empty() ? std::string("\n") : "; rename it: " + C.Rename + "\n";
  }
  return Out;
}

// Mono 16-bit PCM at 22050 Hz reads "PCM (0x0001), 1 channel, 22050 Hz, 16-bit, 44100 bytes/s,
// block align 2".
std::string DescribeFormat(const CheckedFormat& F) {
  std::string Text = DescribeTag(F.Tag) + ", " + std::to_string(F.Channels) +
                     (F.Channels == 1 ? " channel, " : " channels, ") +
                     std::to_string(F.SamplesPerSec) + " Hz, " + std::to_string(F.BitsPerSample) +
                     "-bit, " + std::to_string(F.AvgBytesPerSec) + " bytes/s, block align " +
                     std::to_string(F.BlockAlign);
  if (F.ExtraBytes != 0) Text += ", " + Bytes(F.ExtraBytes) + " of extra format";
  return Text;
}

}  // namespace

namespace {

// A fit command's crossfade is never made shorter than this: a shorter one
// leaves too little of the recording to blend the wrap.
constexpr double ShortestFixCrossfadeMs = 20;
// Headroom a cue's fit gain leaves under full scale for the sum with its
// loop, for the dither and for a downmix or resampling that moves a peak.
constexpr double OverlapMarginDb = 0.5;

// A buffer's sound as the device hears it, full scale 1.0: one channel or
// two, three or more folded to two as the mixer folds them (the odd
// channels averaged to the left, the even ones to the right).
struct Heard {
  // Interleaved: frame N of a stereo sound is at 2N (left) and 2N + 1 (right).
  std::vector<float> Samples;
  int Channels = 0;
  int Rate = 0;
  // A default Heard has 0 channels and so 0 frames, which the overlap and fix steps take to mean
  // that there is no sound to work with.
  std::size_t Frames() const {
    return Channels > 0 ? Samples.size() / static_cast<std::size_t>(Channels) : 0;
  }
};

Heard HeardSound(const std::vector<std::uint8_t>& Bytes, std::size_t Size, const WAVEFORMATEX& F) {
  Heard H;
  H.Rate = static_cast<int>(F.nSamplesPerSec);
  const unsigned Width = F.wBitsPerSample / 8u;
  const unsigned In = F.nChannels;
  H.Channels = In == 1 ? 1 : 2;
  // A format that cannot be divided into frames gives an empty sound, which MeasureSlot then
  // reports as too short.
  if (Width == 0 || In == 0 || F.nBlockAlign == 0) return H;
  // The division drops an incomplete last frame: 10 bytes at a block align of 4 make 2 frames.
  const std::size_t Frames = std::min(Size, Bytes.size()) / F.nBlockAlign;
  const unsigned Take = std::min(Width, 4u);  // the top bytes carry all a float can hold
  // Full scale for the bytes taken: 16-bit samples give 2^15 = 32768, so the lowest value maps to
  // exactly -1.0.
  const double Scale = std::ldexp(1.0, static_cast<int>(8 * Take - 1));
  auto Sample = [&](const std::uint8_t* P) {
    // 8-bit WAV samples are unsigned with silence at 128, unlike the wider ones: 128 becomes 0 and
    // 0 becomes -1.0.
    if (Width == 1) return (static_cast<int>(P[0]) - 128) / 128.0;
    std::uint32_t V = 0;
    // WAV samples are little-endian, so the most significant bytes come last. A 64-bit sample has
    // Width 8 and Take 4, and bytes 4 to 7 are used.
    for (unsigned I = 0; I < Take; ++I)
      V |= static_cast<std::uint32_t>(P[Width - Take + I]) << (8 * I);
    const std::uint32_t Sign = 1u << (8 * Take - 1);
    // Flipping the sign bit and then subtracting it extends the sign from any width. For 16 bits,
    // 0xFFFF ^ 0x8000 is 32767, and taking off 32768 leaves -1. The 64-bit type is needed because
    // the sign bit of a 4-byte sample, 2^31, does not fit a signed 32-bit integer.
    return static_cast<double>(static_cast<std::int64_t>(V ^ Sign) -
                               static_cast<std::int64_t>(Sign)) /
           Scale;
  };
  H.Samples.resize(Frames * static_cast<std::size_t>(H.Channels));
  for (std::size_t Frame = 0; Frame < Frames; ++Frame) {
    const std::uint8_t* At = Bytes.data() + Frame * F.nBlockAlign;
    // With one or two channels In equals H.Channels, so it can serve as the output stride.
    if (In <= 2) {
      for (unsigned C = 0; C < In; ++C)
        H.Samples[Frame * In + C] = static_cast<float>(Sample(At + C * Width));
      continue;
    }
    // Reached only with three or more channels, so both sides have at least one and Count is not
    // 0. With three, the left is the mean of the first and third, and the right is the second
    // alone.
    for (unsigned Side = 0; Side < 2; ++Side) {
      double Sum = 0;
      unsigned Count = 0;
      for (unsigned C = Side; C < In; C += 2, ++Count) Sum += Sample(At + C * Width);
      H.Samples[Frame * 2 + Side] = static_cast<float>(Sum / Count);
    }
  }
  return H;
}

// The figures of a slot that loaded, from the buffer the bank filled.
void MeasureSlot(SlotCheck& C, const SlotLoadReport& R, Heard& Sound) {
  // Needs the bank still loaded, since the samples come from the device's buffer. On success Sound
  // holds a decoded copy that outlives the bank; on every other path it ends up empty, which keeps
  // the slot out of the overlap prediction.
  if (!C.Loads || C.OnlySilence) return;
  standin::BufferInfo Held;
  if (!standin::DescribeBuffer(VoiceOf(C.Slot), Held)) return;
  const bool IsLoop = SoundSlotTable[C.Slot - 1].Role == Loop;
  // A loop plays its whole buffer over and over, padding and all; a cue
  // plays its sound once, and the silence after it is no part of it.
  Sound = HeardSound(Held.Data, IsLoop ? Held.Bytes : std::min(R.GotBytes, Held.Bytes), R.Format);
  if (Sound.Frames() < 2) {
    C.LevelsNote = "too short to measure: less than two frames";
    Sound = {};
    return;
  }
  try {
    if (IsLoop) {
      C.Levels = MeasureLoopLevels(Sound.Samples, Sound.Channels, Sound.Rate);
      C.Seam = MeasureSeam(Sound.Samples, Sound.Channels, Sound.Rate);
    } else {
      C.Levels = MeasureLevels(Sound.Samples, Sound.Channels, Sound.Rate);
    }
  } catch (const std::exception& Error) {
    C.LevelsNote = std::string("not measured: ") + Error.what();
    // MeasureSeam can throw after the levels were stored, so both results are dropped to avoid
    // showing half a measurement.
    C.Levels.reset();
    C.Seam.reset();
    Sound = {};
  }
}

std::string Fixed(double Value, int Decimals) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
  return Text;
}

// Length and seam are judged separately, so one loop can get both warnings. The sizes are known
// from the buffer step on, so a loop whose buffer was refused can still get the length warning. At
// 44100 bytes/s, 48510 bytes for a 44100-byte buffer are 4410 too many, which is 0.1 s never
// heard.
void WarnOfLoop(SlotCheck& C) {
  if (SoundSlotTable[C.Slot - 1].Role != Loop || !C.DataBytes || !C.BufferBytes || C.OnlySilence)
    return;
  const double Rate = C.Format->AvgBytesPerSec;
  if (*C.DataBytes > *C.BufferBytes)
    C.Warnings.push_back("a loop must fill its buffer exactly; this one is cut, so " +
                         Seconds((*C.DataBytes - *C.BufferBytes) / Rate) +
                         " of it is never heard and each pass jumps back early");
  else if (*C.DataBytes < *C.BufferBytes)
    C.Warnings.push_back(
        "a loop must fill its buffer exactly; this one is padded, so each pass "
        "ends in " +
        Seconds((*C.BufferBytes - *C.DataBytes) / Rate) + " of silence");
  // The seam was measured over the whole buffer, so for a padded loop the wrap runs from the
  // padding back to the start of the sound.
  if (C.Seam && C.Seam->Clicks())
    C.Warnings.push_back("the seam would click: the jump at the wrap (" +
                         Fixed(C.Seam->WrapStep, 4) +
                         ") is larger than 99.9% of the steps "
                         "inside the loop (" +
                         Fixed(C.Seam->InsideStep999, 4) + ")");
}

// The cue brought to its loop's rate, as both are heard together.
std::vector<float> AtRate(const Heard& Cue, int Rate) {
  // At equal rates the samples are returned as they are, with no resampling filter to alter their
  // peaks.
  if (Cue.Rate == Rate) return Cue.Samples;
  return Resample(Cue.Samples, Cue.Channels, Cue.Rate, Rate);
}

void WarnOfOverlap(SlotCheck& Cue, const Heard& CueSound, const Heard& LoopSound,
                   int LoopSlotNumber) {
  // Either slot may have failed to load or to be measured; with one sound absent there is no sum
  // to predict, and OverLoop stays unset.
  if (CueSound.Frames() == 0 || LoopSound.Frames() == 0) return;
  const std::vector<float> Samples = AtRate(CueSound, LoopSound.Rate);
  // The prediction is kept even when it finds no clipping: the text and JSON show it, and PlanFix
  // reads it to decide whether the cue needs a gain.
  Cue.OverLoop = PredictCueOverLoop(Samples, CueSound.Channels, LoopSound.Samples,
                                    LoopSound.Channels, LoopSound.Rate);
  if (Cue.OverLoop->MayClip())
    Cue.Warnings.push_back("played over its band's loop (slot " + std::to_string(LoopSlotNumber) +
                           ") it may clip: the sum reaches " +
                           DbText(Cue.OverLoop->WorstPeakDbfs, "dBFS"));
}

// A name beside File that nothing has, for the original a fix keeps.
std::string KeptName(const std::string& DiskName) {
  // Tries X.wav.orig, then X.wav.orig2, X.wav.orig3 and so on. symlink_status looks at the name
  // itself, so a link whose target is gone still counts as taken.
  for (int Serial = 1;; ++Serial) {
    const std::string Name = DiskName + ".orig" + (Serial == 1 ? "" : std::to_string(Serial));
    std::error_code Ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status("Sound/" + Name, Ignored)))
      return Name;
  }
}

// The fit command that makes the slot's file load with no warning, from
// what fit will make of the file as it is; Advice when fit cannot.
void PlanFix(SlotCheck& C, const std::string& Folder, const Heard* LoopSound) {
  // Each early return sets Advice and leaves Fix alone; only reaching the end sets Fix. OverLoop
  // must already be filled in for a cue, or no gain is worked out.
  const SoundSlotRow& Row = SoundSlotTable[C.Slot - 1];
  SourceAudio Source;
  try {
    Source = ReadSourceAudio("Sound/" + C.DiskName);
  } catch (const InputError& Error) {
    std::string Why = Error.what();
    // Drops the message's lead-in up to the first colon and space, so "X.wav: no samples" is
    // quoted as "no samples".
    if (const auto Cut = Why.find(": "); Cut != std::string::npos) Why = Why.substr(Cut + 2);
    C.Advice = "gearwind fit cannot read it either (" + Why +
               "); export the sound again as WAV, FLAC or Ogg and fit that";
    return;
  }
  // The onset level is turned from decibels into an amplitude to match the samples: -40 dBFS would
  // be 10^(-40/20) = 0.01.
  if (!FirstSoundFrame(Source.Samples, Source.Channels, std::pow(10.0, CueOnsetDbfs / 20))) {
    C.Advice = "it holds only silence; record the sound and fit the recording";
    return;
  }
  // Sources with more than two channels are fitted as stereo.
  const int Channels = Source.Channels >= 2 ? 2 : 1;
  int Rate = DefaultFitRate;
  constexpr int HighestKeptRate = 48000;
  // The file's own rate is kept when it lies in range and, for a loop, LoopRateProblem has no
  // objection. Higher rates come down to the ceiling, 96000 to 48000. What is left, a rate that is
  // too low or a loop rate with a problem, uses DefaultFitRate.
  if (Source.Rate >= LowestFitRate && Source.Rate <= HighestKeptRate &&
      !(Row.Role == Loop && LoopRateProblem(Source.Rate, Channels)))
    Rate = Source.Rate;
  else if (Source.Rate > HighestKeptRate)
    Rate = HighestKeptRate;
  std::string Options;
  if (Channels == 2) Options += " --stereo";
  if (Rate != DefaultFitRate) Options += " --rate " + std::to_string(Rate);

  const std::string Kept = KeptName(C.DiskName);
  // The command shows paths under the folder as the user named it, while the reads in this
  // function go through the relative "Sound/".
  const std::string Shown = (std::filesystem::path(Folder) / C.DiskName).string();
  const std::string KeptShown = (std::filesystem::path(Folder) / Kept).string();
  if (Row.Role == Loop) {
    // A frame of 16-bit samples takes 2 bytes per channel, so dividing by 2 or 4 turns the
    // buffer's bytes into frames.
    const std::uint32_t LoopFrames = FitBufferBytes(C.Slot, Rate, Channels) / (2u * Channels);
    // The source length counted in frames at the chosen rate: 96000 frames at 96000 Hz are 48000
    // at 48000 Hz.
    const double Frames = static_cast<double>(Source.Frames()) * Rate / Source.Rate;
    // Two ms spare for the rounding of a resampled length.
    const double SpareMs = (Frames - LoopFrames) * 1000.0 / Rate - 2;
    // The sound left over beyond one buffer is what the crossfade can use. At 48000 Hz, 2400 extra
    // frames are 50 ms, less 2 makes 48 ms. A source shorter than the buffer gives a negative
    // figure and goes on to the branches below.
    if (SpareMs >= ShortestFixCrossfadeMs) {
      // Rounded down to whole milliseconds because the option is printed without decimals: 48.7
      // would otherwise print as 49 and ask for more than there is.
      const double Fade = std::min(DefaultCrossfadeMs, std::floor(SpareMs));
      if (Fade != DefaultCrossfadeMs) Options += " --crossfade " + Fixed(Fade, 0);
    } else if (Rate == Source.Rate && Source.Frames() == LoopFrames &&
               !MeasureSeam(Source.Samples, Source.Channels, Source.Rate).Clicks()) {
      // Exactly one seamless buffer already: kept whole, only its format made right.
      Options += " --crossfade 0";
    } else {
      // Adds the mean of the default and shortest crossfades, in seconds: the 2000 is 2 for the
      // mean times 1000 for milliseconds. Were the default 100 ms, this would give 1.3 + 120 /
      // 2000 = 1.36.
      const double Need = 1.3 + (DefaultCrossfadeMs + ShortestFixCrossfadeMs) / 2000.0;
      C.Advice = "fit needs more of the roar than the " + Seconds(Source.Seconds()) +
                 " this file holds to make a seamless loop; fit a recording of " + Fixed(Need, 2) +
                 " s or more: gearwind fit RECORDING --slot " + std::to_string(C.Slot) + " -o " +
                 Quoted(Folder);
      return;
    }
  } else if (C.OverLoop && C.OverLoop->MayClip() && LoopSound) {
    // The gain is worked out from the source file and not from the samples in the buffer, because
    // the source is what the fit command will start from. It is mixed down and brought to the
    // loop's rate first, so both sounds line up frame by frame.
    const Downmixed Mixed = Downmix(Source, Channels);
    const std::vector<float> Cue = Resample(Mixed.Samples, Channels, Source.Rate, LoopSound->Rate);
    auto Gain =
        LargestCueGainDb(Cue, Channels, LoopSound->Samples, LoopSound->Channels, -OverlapMarginDb);
    // Rounded down to a tenth, toward quieter, so the printed option does not exceed the gain that
    // was found: -3.14 becomes -3.2. The upper limit of 0 means a cue is not made louder.
    if (Gain) Gain = std::min(0.0, std::floor(*Gain * 10) / 10);
    // With no gain found, or one below -40 dB, turning down the cue is no useful answer, so the
    // advice turns to the loop.
    if (!Gain || *Gain < -40) {
      C.Advice =
          "its band's loop alone comes too near full scale; lower the loop (refit it with "
          "--gain), then the cue";
      return;
    }
    Options += " --gain " + Fixed(*Gain, 1);
  }
  // The original is copied first and the fit reads that copy, so its input is not the file being
  // replaced. The && stops the command when the copy fails, before anything is overwritten.
  C.Fix = "cp " + Quoted(Shown) + " " + Quoted(KeptShown) + " && gearwind fit " +
          Quoted(KeptShown) + " --slot " + std::to_string(C.Slot) + " -o " + Quoted(Folder) +
          " --force" + Options;
}

}  // namespace

// The folder checked is the same in both overloads; this one merely shows it as "Sound" in
// commands.
std::vector<SlotCheck> CheckSoundFolder() {
  return CheckSoundFolder("Sound");
}

// Shown is used only in the suggested commands. What is checked is the Sound folder of the current
// directory, whatever Shown says.
std::vector<SlotCheck> CheckSoundFolder(const std::string& Shown) {
  SlotLoadReport Reports[SoundSlotCount];
  LoadSoundBank(Reports);
  std::vector<SlotCheck> Report;
  // These decoded copies stay alive after the bank is released, and the two later passes work from
  // them.
  std::vector<Heard> Sounds(SoundSlotCount);
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    Report.push_back(CheckSlot(Slot, Reports[Slot - 1]));
    MeasureSlot(Report.back(), Reports[Slot - 1], Sounds[Slot - 1]);
    WarnOfLoop(Report.back());
  }
  ReleaseSoundBank();
  // A pass of its own, because a cue may come before its band's loop in slot order and needs that
  // loop already measured.
  for (SlotCheck& C : Report) {
    const SoundSlotRow& Row = SoundSlotTable[C.Slot - 1];
    if (Row.Role == Loop) continue;
    // This local hides the role constant of the same name, so the role test above has to stay
    // ahead of it.
    const int Loop = LoopSlot(Row.SpeedBand);
    WarnOfOverlap(C, Sounds[C.Slot - 1], Sounds[Loop - 1], Loop);
  }
  for (SlotCheck& C : Report) {
    // A fit command is planned for two cases: a file that is not PCM, and a slot that loads with
    // sound but has warnings. Other failures, and slots that hold only silence, get none.
    const bool NotPcm = Reports[C.Slot - 1].Step == SlotNotPcm;
    if (!NotPcm && !(C.Loads && !C.OnlySilence && !C.Warnings.empty())) continue;
    const Heard& Loop = Sounds[LoopSlot(SoundSlotTable[C.Slot - 1].SpeedBand) - 1];
    // A null loop tells PlanFix that there is nothing to balance the cue against, so it adds no
    // gain option.
    PlanFix(C, Shown, Loop.Frames() > 0 ? &Loop : nullptr);
  }
  return Report;
}

std::optional<std::string> FolderAdvice(const std::filesystem::path& Folder,
                                        const std::vector<SlotCheck>& Report) {
  // The advice applies only if every slot failed because its file is absent; one slot that got as
  // far as a format, or stopped for another reason, shows that this is the right folder. The null
  // test must come before strcmp, and the codes are compared as text, not by address.
  for (const SlotCheck& C : Report)
    if (C.Format || C.ReasonCode == nullptr ||
        std::strcmp(C.ReasonCode, SlotReasonCode(SlotOpen, SlotFinding::FileAbsent)) != 0)
      return std::nullopt;
  std::error_code Error;
  // With the error_code form, a folder that cannot be opened gives an empty range, and the result
  // is no advice.
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error)) {
    if (::strcasecmp(Entry.path().filename().c_str(), "Sound") != 0) continue;
    if (!Entry.is_directory(Error)) continue;
    // Uses the entry's own spelling, so a folder named SOUND is suggested as SOUND and the command
    // works where letter case matters.
    return "this folder holds a Sound folder; check that one: gearwind check " +
           Quoted((Folder / Entry.path().filename()).string());
  }
  return std::nullopt;
}

// A slot of pure silence fails the check although its Loads is true. Warnings do not count against
// it.
bool AllLoad(const std::vector<SlotCheck>& Report) {
  for (const auto& C : Report)
    if (!C.Loads || C.OnlySilence) return false;
  return true;
}

std::string FormatCheckText(const std::vector<SlotCheck>& Report, const std::string& Folder) {
  std::string Out = "Sound folder " + Folder + ", checked as the gauge loads it:\n\n";
  int Loading = 0;
  std::string Empty, Silent, Warned;
  for (const auto& C : Report) {
    const SoundSlotRow& Row = SoundSlotTable[C.Slot - 1];
    char Head[128];
    std::snprintf(Head, sizeof Head, "%2d  %-30s %-7s band %d  ", C.Slot, C.File.c_str(),
                  VoiceRoleName(Row.Role), Row.SpeedBand);
    Out += Head;
    if (!C.Loads) {
      // Reason can be read without a test because CheckSlot sets it on every path that leaves
      // Loads false.
      Out += "EMPTY\n    " + *C.Reason;
      // Four digits is a minimum width, so an eight-digit device code still prints in full.
      if (C.Status) Out += " [status " + Hex(*C.Status, 4) + "]";
      Out += "\n";
      Empty += (Empty.empty() ? "" : ", ") + std::to_string(C.Slot);
    } else if (C.OnlySilence) {
      Out += "SILENT\n    " + C.Note + "\n";
      Silent += (Silent.empty() ? "" : ", ") + std::to_string(C.Slot);
    } else {
      Out += "loads\n";
      ++Loading;
    }
    // Counted apart from the loading state, so a refused loop with a length warning is listed both
    // as empty and with warnings.
    if (!C.Warnings.empty()) Warned += (Warned.empty() ? "" : ", ") + std::to_string(C.Slot);
    Out += NameLines(C);
    if (C.Format) Out += "    " + DescribeFormat(*C.Format) + "\n";
    if (C.Levels)
      Out += "    levels: " + LevelsText(*C.Levels, Row.Role == Loop) + "\n";
    else if (!C.LevelsNote.empty())
      Out += "    levels: " + C.LevelsNote + "\n";
    if (C.Seam) Out += "    seam: " + SeamText(*C.Seam) + "\n";
    if (C.OverLoop) Out += "    over its band's loop: " + OverLoopText(*C.OverLoop) + "\n";
    for (const std::string& Warning : C.Warnings) Out += "    warning: " + Warning + "\n";
    if (!C.Fix.empty())
      Out += std::string(C.Loads ? "    to fix it, fit it: " : "    to make it load, fit it: ") +
             C.Fix + "\n";
    if (!C.Advice.empty()) Out += "    " + C.Advice + "\n";
    if (C.DataBytes && C.BufferBytes) {
      // The length is kept in tenths of a second and printed with integer arithmetic: 13 gives 13
      // / 10 = 1 and 13 % 10 = 3, so "1.3 s".
      Out += "    data " + Bytes(*C.DataBytes) + ", buffer " + Bytes(*C.BufferBytes) + " (" +
             std::to_string(Row.LengthTenths / 10) + "." + std::to_string(Row.LengthTenths % 10) +
             " s)";
      // A silent slot's note was already printed under its heading, so it is not repeated here.
      if (C.Loads && !C.OnlySilence) Out += ": " + C.Note;
      Out += "\n";
    }
  }
  Out += "\n" + std::to_string(Loading) + " of 15 slots load their sound";
  if (!Empty.empty()) Out += "; empty (the gauge stays silent there): " + Empty;
  if (!Silent.empty()) Out += "; silence only: " + Silent;
  if (!Warned.empty()) Out += "; with warnings: " + Warned;
  Out += ".\n";
  return Out;
}

namespace {

// Every slot gets the same keys in the same order, with null where a value is not known, so a
// reader of the JSON need not test whether a key exists.
nlohmann::ordered_json SlotsJson(const std::vector<SlotCheck>& Report) {
  nlohmann::ordered_json All = nlohmann::ordered_json::array();
  // Both arms are wrapped as ordered_json because a conditional expression needs one common type;
  // the ones written out below do the same for strings that are empty when unset.
  const auto Optional = [](const auto& Value) {
    return Value ? nlohmann::ordered_json(*Value) : nlohmann::ordered_json(nullptr);
  };
  for (const SlotCheck& C : Report) {
    nlohmann::ordered_json Format = nullptr;
    if (C.Format) {
      const CheckedFormat& F = *C.Format;
      // The library reads a braced list as an object only if each element is a pair that starts
      // with a string; one entry of another shape would turn the whole into an array.
      Format = {{"tag", F.Tag},
                {"channels", F.Channels},
                {"samples_per_sec", F.SamplesPerSec},
                {"avg_bytes_per_sec", F.AvgBytesPerSec},
                {"block_align", F.BlockAlign},
                {"bits_per_sample", F.BitsPerSample},
                {"extra_bytes", F.ExtraBytes}};
    }
    All.push_back(
        {{"slot", C.Slot},
         {"file", C.File},
         {"loads", C.Loads},
         {"reason", Optional(C.Reason)},
         {"reason_code",
          C.ReasonCode ? nlohmann::ordered_json(C.ReasonCode) : nlohmann::ordered_json(nullptr)},
         {"status", Optional(C.Status)},
         {"format", Format},
         {"data_bytes", Optional(C.DataBytes)},
         {"buffer_bytes", Optional(C.BufferBytes)},
         {"loaded_bytes", Optional(C.LoadedBytes)},
         {"note",
          C.Note.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(C.Note)},
         {"levels", C.Levels ? LevelsJson(*C.Levels) : nlohmann::ordered_json(nullptr)},
         {"seam", C.Seam ? SeamJson(*C.Seam) : nlohmann::ordered_json(nullptr)},
         {"over_loop", C.OverLoop ? OverLoopJson(*C.OverLoop) : nlohmann::ordered_json(nullptr)},
         {"levels_note", C.LevelsNote.empty() ? nlohmann::ordered_json(nullptr)
                                              : nlohmann::ordered_json(C.LevelsNote)},
         {"warnings", C.Warnings},
         {"found", C.OnDisk ? nlohmann::ordered_json(C.DiskName) : nlohmann::ordered_json(nullptr)},
         {"near_names", C.NearNames},
         {"rename",
          C.Rename.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(C.Rename)},
         {"fix", C.Fix.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(C.Fix)},
         {"advice",
          C.Advice.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(C.Advice)}});
  }
  return All;
}

}  // namespace

std::string FormatCheckJson(const std::vector<SlotCheck>& Report) {
  return SlotsJson(Report).dump(2) + "\n";
}

std::vector<FolderCheck> CheckSoundFolders(const std::vector<std::string>& Folders) {
  // A folder that is not one is a usage mistake: found before any report.
  for (const std::string& Folder : Folders) SoundStage Probe{std::filesystem::path(Folder)};
  std::vector<FolderCheck> Checks;
  for (const std::string& Folder : Folders) {
    FolderCheck Check{Folder, {}, std::nullopt};
    {
      // The stage lasts only for this block. CheckSoundFolder works on the current directory's
      // Sound folder, while the rename and advice steps below use Folder as the caller gave it.
      SoundStage Stage{std::filesystem::path(Folder)};
      Check.Slots = CheckSoundFolder(Folder);
    }
    // Rename commands are made here because they need the folder's given name. Only the first near
    // name gets one, the same that NameLines puts in its question.
    for (SlotCheck& C : Check.Slots)
      if (!C.NearNames.empty())
        C.Rename = RenameCommand(Folder, C.NearNames.front(), SlotFileName(C.Slot).string());
    Check.Advice = FolderAdvice(std::filesystem::path(Folder), Check.Slots);
    Checks.push_back(std::move(Check));
  }
  return Checks;
}

namespace {

// Pick is a plain function pointer, so a lambda passed here must capture nothing. Slots 3 and 7
// come out as "3, 7", and no match gives an empty string, which callers use to leave out the
// phrase.
std::string SlotList(const std::vector<SlotCheck>& Slots, bool (*Pick)(const SlotCheck&)) {
  std::string List;
  for (const SlotCheck& C : Slots)
    if (Pick(C)) List += (List.empty() ? "" : ", ") + std::to_string(C.Slot);
  return List;
}

}  // namespace

std::string FormatFoldersSummary(const std::vector<FolderCheck>& Checks) {
  std::size_t Width = 0;
  int Passed = 0;
  // A first pass finds the longest folder name so that the verdicts line up. If the longest has 10
  // characters, a name of 3 is followed by 10 + 2 - 3 = 9 spaces.
  for (const FolderCheck& Check : Checks) {
    Width = std::max(Width, Check.Folder.size());
    Passed += AllLoad(Check.Slots);
  }
  std::string Out = "Summary: " + std::to_string(Passed) + " of " + std::to_string(Checks.size()) +
                    " folders load all fifteen sounds\n";
  for (const FolderCheck& Check : Checks) {
    int Loading = 0;
    for (const SlotCheck& C : Check.Slots) Loading += C.Loads && !C.OnlySilence;
    // "FAILS " has a trailing space to make it as wide as "passes", which keeps the counts in one
    // column.
    Out += "  " + Check.Folder + std::string(Width + 2 - Check.Folder.size(), ' ') +
           (AllLoad(Check.Slots) ? "passes" : "FAILS ") + "  " + std::to_string(Loading) +
           " of 15 load";
    // The two lists cannot share a slot: one takes those without Loads, the other those with Loads
    // and only silence. Together with the loading count they cover every slot.
    const std::string Empty = SlotList(Check.Slots, [](const SlotCheck& C) { return !C.Loads; });
    const std::string Silent =
        SlotList(Check.Slots, [](const SlotCheck& C) { return C.Loads && C.OnlySilence; });
    if (!Empty.empty()) Out += "; empty: " + Empty;
    if (!Silent.empty()) Out += "; silence only: " + Silent;
    Out += "\n";
  }
  return Out;
}

std::string FormatFoldersJson(const std::vector<FolderCheck>& Checks) {
  nlohmann::ordered_json Folders = nlohmann::ordered_json::array();
  int Passed = 0;
  for (const FolderCheck& Check : Checks) {
    const bool Passes = AllLoad(Check.Slots);
    Passed += Passes;
    Folders.push_back({{"folder", Check.Folder},
                       {"passes", Passes},
                       {"advice", Check.Advice ? nlohmann::ordered_json(*Check.Advice)
                                               : nlohmann::ordered_json(nullptr)},
                       {"slots", SlotsJson(Check.Slots)}});
  }
  // The size is cast to int before Passed is taken off, which keeps the subtraction signed; failed
  // is whatever did not pass, so the two add up to the number of folders.
  const nlohmann::ordered_json All = {{"folders", Folders},
                                      {"passed", Passed},
                                      {"failed", static_cast<int>(Checks.size()) - Passed}};
  return All.dump(2) + "\n";
}

}  // namespace gearwind
