// The slots are loaded by the bank's own load routine, which reports the
// step each one stopped at and the status of the call that stopped it; a
// refused buffer is explained by the sound device's own judgement of the
// description. This file only puts those findings into words.
#include "tools/sounds/sound_check.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/posix/standin.h"
#include "sound/sound_bank.h"
#include "sound/voices.h"
#include "sound/wav_reader.h"
#include "tools/audio/figure_text.h"
#include "tools/input/input_error.h"
#include "tools/output/path_text.h"
#include "tools/output/stop.h"
#include "tools/sounds/demo_sounds.h"
#include "tools/sounds/near_names.h"
#include "tools/sounds/slot_levels.h"
#include "tools/sounds/slot_reasons.h"
#include "tools/sounds/sound_stage.h"

namespace gearwind {

namespace {

// Digits is a minimum width, padded with zeros: Hex(1, 4) gives "0x0001". A negative Value is
// widened to 64 bits and prints sixteen digits, so callers with a failed HRESULT cast it to 32
// bits first.
std::string Hex(long long Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string Bytes(std::uint64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

// Null for a tag that is not listed; DescribeTag then falls back to the bare number.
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

// Tag 0x0055 gives "MPEG layer 3 (0x0055)"; an unlisted 0x1234 gives "format tag 0x1234".
std::string DescribeTag(std::uint16_t Tag) {
  const char* Name = TagName(Tag);
  return Name ? std::string(Name) + " (" + Hex(Tag, 4) + ")" : "format tag " + Hex(Tag, 4);
}

// At most one of the two is set. Both empty means the folder was searched to the end and nothing
// matched, which CheckSlot reports as a missing file.
struct DiskLookup {
  std::string Name;   // empty when no entry matches
  std::string Error;  // set when the folder itself cannot be searched
};

// The entry the stand-in file layer will open for Leaf in the current
// directory's Sound folder, as it resolves names: exact first, whatever the
// entry is (a link that leads nowhere too), else the entry that matches when
// letter case is ignored.
DiskLookup OnDiskName(const std::string& Leaf) {
  struct stat Status;
  // lstat looks at the entry itself and does not follow a link, so a broken link is found here and
  // later explained as unopenable, not as missing.
  if (::lstat(("Sound/" + Leaf).c_str(), &Status) == 0) return {Leaf, ""};
  // These two errors only say that the exact name is not there, so the search goes on. When the
  // Sound folder itself is absent, lstat also gives ENOENT, and it is opendir below that fails and
  // sets Error.
  if (errno != ENOENT && errno != ENOTDIR)
    return {"", std::string("the sound folder cannot be searched (") + std::strerror(errno) + ")"};
  DIR* Listing = ::opendir("Sound");
  if (Listing == nullptr)
    return {"", std::string("the sound folder cannot be listed (") + std::strerror(errno) + ")"};
  std::string Found;
  // readdir promises no order, so of several matches the smallest in byte order is kept: with
  // HORN.WAV and Horn.wav on disk, HORN.WAV is found whichever is listed first. The name is copied
  // into Found because a later readdir may overwrite the entry.
  while (const dirent* Entry = ::readdir(Listing)) {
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
  // The error_code form of file_size does not throw. On failure the size it returns is
  // meaningless, hence the test of SizeError before Size is used.
  std::error_code SizeError;
  const std::uintmax_t Size = std::filesystem::file_size(DiskPath, SizeError);
  // A file that could not be opened is left to the switch, since its size explains nothing.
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
    // One status stands for three faults here, told apart by the first 12 bytes: "RIFF" at 0 to 3,
    // a length at 4 to 7, the form at 8 to 11.
    case WavErrNotWave: {
      char Head[12] = {};
      std::ifstream In(DiskPath, std::ios::binary);
      In.read(Head, sizeof Head);
      const auto Got = In.gcount();
      // Head has no terminating zero, so each string is built with a length of exactly four. A
      // file that cannot be opened at this point gives a count of 0 and ends in this branch.
      if (Got < 4 || std::string(Head, 4) != "RIFF")
        return "not a RIFF file (it does not begin with \"RIFF\")";
      if (Got < 12 || std::string(Head + 8, 4) != "WAVE")
        return "a RIFF file, but not of form \"WAVE\"";
      // Reached by elimination: both marks are right, so the fault lies in the format chunk.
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
  DescribeSlotBuffer(Description, &F, BufferBytes);
  const standin::BufferVerdict Verdict = standin::JudgeBuffer(Description);
  std::string Why;
  using standin::BufferFault;
  switch (Verdict.Fault) {
    case BufferFault::Length:
      Why = "the buffer length " + Bytes(BufferBytes) + " is outside 4 to 268435455 bytes";
      // The buffer's length is a playing time at the format's byte rate, so a rate of 0 is named
      // as the root of a bad length.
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
    case BufferFault::BlockAlign:
      // Two channels of 16 bits take 2 * (16 / 8) = 4 bytes. The division drops a remainder, so
      // the figure is right only for samples of whole bytes; others have the PartialBytes case.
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
  // The cast keeps a negative HRESULT at eight digits.
  return "the sound device refuses the buffer (" + Hex(static_cast<std::uint32_t>(Result), 8) +
         "): " + Why;
}

// What the DirectSound of 1998 created buffers for: 8 or 16 bits, one or
// two channels, 100 to 200000 Hz. Today's takes more (see JudgeBuffer).
bool FirstWidth(const WAVEFORMATEX& F) {
  return F.wBitsPerSample == 8 || F.wBitsPerSample == 16;
}
// Zero would pass here, but only slots that loaded get these warnings, and the device has a fault
// of its own for 0 channels.
bool FirstChannels(const WAVEFORMATEX& F) {
  return F.nChannels <= 2;
}
bool FirstRate(std::uint32_t Rate) {
  return Rate >= 100 && Rate <= 200000;
}

// One warning for each limit broken: 24-bit samples in 6 channels at 48000 Hz give two. They never
// make a slot fail, as AllLoad does not look at them.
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

// Needs Format, DataBytes and BufferBytes to be set; CheckSlot calls it only after filling all
// three. Dividing bytes by the average byte rate gives seconds: 200000 bytes of data for a buffer
// of 176400 at 176400 bytes/s are cut by 23600 bytes, about 0.13 s.
std::string FitNote(const SlotCheck& C) {
  const double Rate = C.Format->AvgBytesPerSec;
  const std::uint32_t Data = *C.DataBytes, Buffer = *C.BufferBytes;
  const SoundSlotRow& Row = SoundSlotTable[C.Slot - 1];
  // Once equality and the longer data are dealt with, both unsigned differences below are positive
  // and cannot wrap.
  if (Data == Buffer) return "the data fills the buffer exactly";
  if (Data > Buffer)
    return "cut: the last " + Bytes(Data - Buffer) + " (" + Seconds((Data - Buffer) / Rate) +
           ") of the data are never heard";
  std::string Note = "padded: " + Bytes(Buffer - Data) + " (" + Seconds((Buffer - Data) / Rate) +
                     ") of silence after the sound";
  if (Row.Role == Loop) Note += ", a silent gap on every pass of the loop";
  return Note;
}

// Follows the load step by step and fills in each field as soon as the load got far enough to know
// it, so an unset field means that stage was not reached. Slot counts from 1, the table from 0.
// Each early return leaves Loads false with Reason set, which FormatCheckText relies on.
SlotCheck CheckSlot(int Slot, const SlotLoadReport& R) {
  const SoundSlotRow& Row = SoundSlotTable[Slot - 1];
  SlotCheck C;
  C.Slot = Slot;
  C.File = Row.FileName;
  // Keeps what follows the first backslash. Without one, find gives npos, and npos + 1 wraps to 0,
  // so the whole name is kept.
  const std::string Leaf = C.File.substr(C.File.find('\\') + 1);
  const DiskLookup OnDisk = OnDiskName(Leaf);
  // DiskName is never empty: for a missing file it holds the name looked for, so only OnDisk tells
  // whether the file was found.
  C.DiskName = OnDisk.Name.empty() ? Leaf : OnDisk.Name;
  C.OnDisk = !OnDisk.Name.empty();
  // Every slot that stays empty or silent is marked by Failed, after its
  // finding is set: the code comes from the step and the finding together.
  SlotFinding Finding = SlotFinding::Plain;
  // Finding is captured by reference and read at the call, so the value set just before counts.
  // Returning the reference lets the caller both mark the slot and return a copy of it.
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
      if (!OnDisk.Error.empty()) {
        Finding = SlotFinding::FolderUnreadable;
        C.Reason = "cannot be read: " + OnDisk.Error +
                   "; let the simulator's user read and search the folder";
      } else if (OnDisk.Name.empty()) {
        Finding = SlotFinding::FileAbsent;
        C.Reason = "missing: no file named " + Leaf + " in the sound folder (letter case aside)";
        C.NearNames = NearNames("Sound", Leaf);
      } else if (const auto Why = R.Status == WavErrCannotOpen
                                      ? NotAReadableFileWords("Sound/" + OnDisk.Name)
                                      : std::nullopt) {
        Finding = SlotFinding::FileUnopenable;
        C.Reason = "cannot be opened: " + OnDisk.Name + " " + *Why +
                   "; put the sound file itself in its place";
      } else {
        // The file could not be opened and no words were found for why. Without this the slot
        // would get the code "not-wav", though nothing of its contents was read.
        if (R.Status == WavErrCannotOpen) Finding = SlotFinding::FileUnopenable;
        C.Reason = "does not open as a WAV file: " + OpenFailure(R.Status, "Sound/" + OnDisk.Name);
      }
      return Failed(C);
    default:
      break;
  }
  const WAVEFORMATEX& F = R.Format;
  // From here on the slot carries its format even when it fails later, so the report can show it
  // and FolderAdvice can tell that a file was there.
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
  // Set before the device's steps are judged, so a slot with a refused buffer still shows both
  // sizes and can get the loop warning.
  C.DataBytes = R.DataBytes;
  C.BufferBytes = R.BufferBytes;
  switch (R.Step) {
    case SlotCreateBuffer:
      // Without the cast, widening would spread the sign: 0x80004005 would be shown as
      // 0xFFFFFFFF80004005.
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
  if (!standin::DescribeBuffer(VoiceOf(Slot), Held)) {
    Finding = SlotFinding::NoBufferKept;
    C.Reason = "the gauge kept no buffer for it";
    return Failed(C);
  }
  // Loads stays true even when the buffer turns out to hold only silence, so whoever counts good
  // slots must test OnlySilence as well.
  C.Loads = true;
  // Replaces the size the load asked for with the size the device holds.
  C.BufferBytes = Held.Bytes;
  C.LoadedBytes = R.GotBytes;
  C.Warnings = Warnings1998(F);
  // No more than the buffer takes is wanted from the data: 5000 bytes of data for a buffer of 4000
  // want 4000. A data chunk of 0 bytes wants nothing, so it is not a failed read and goes to
  // FitNote, which calls the whole buffer padding.
  const std::uint32_t Wanted = std::min(R.DataBytes, Held.Bytes);
  if (R.GotBytes == 0 && Wanted > 0) {
    C.OnlySilence = true;
    Finding = SlotFinding::OnlySilence;
    // Called only to set ReasonCode. Reason stays unset, as the slot loads; the explanation goes
    // into Note.
    Failed(C);
    std::error_code Ignored;
    const auto Size = std::filesystem::file_size("Sound/" + C.DiskName, Ignored);
    std::string Note = "loads silence only: the data chunk claims " + Bytes(R.DataBytes);
    // The second test keeps the unsigned subtraction from wrapping when the file ends before its
    // data starts. With data at offset 44 and a file of 1044 bytes, 1000 bytes are there.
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
std::vector<std::string> NameLines(const SlotCheck& C) {
  std::vector<std::string> Out;
  // OnDisk is tested first because DiskName of a missing file is only the name looked for.
  if (C.OnDisk && C.DiskName != SlotFileName(C.Slot).string())
    Out.push_back("found on disk as " + C.DiskName +
                  ": the gauge opens it, as Windows does, whatever the letter case");
  if (!C.NearNames.empty()) {
    // The first near name is the one offered, and the one CheckFolder builds Rename for. With
    // names a, b and c the line asks about a and adds "(also near: b, c)".
    std::string Line =
        "did you mean " + C.NearNames.front() + "? The gauge will not open that name";
    if (C.NearNames.size() > 1) {
      Line += " (also near:";
      for (std::size_t At = 1; At < C.NearNames.size(); ++At)
        Line += (At == 1 ? " " : ", ") + C.NearNames[At];
      Line += ")";
    }
    // Rename is a whole command. Only one that begins with "mv " is a plain rename; any other is
    // announced as a conversion. It is empty when the folder was checked without a name to show.
    if (!C.Rename.empty())
      Line += (C.Rename.rfind("mv ", 0) == 0 ? "; rename it: " : "; convert it: ") + C.Rename;
    Out.push_back(std::move(Line));
  }
  return Out;
}

// For example "PCM (0x0001), 2 channels, 44100 Hz, 16-bit, 176400 bytes/s, block align 4".
std::string DescribeFormat(const CheckedFormat& F) {
  std::string Text = DescribeTag(F.Tag) + ", " + std::to_string(F.Channels) +
                     (F.Channels == 1 ? " channel, " : " channels, ") +
                     std::to_string(F.SamplesPerSec) + " Hz, " + std::to_string(F.BitsPerSample) +
                     "-bit, " + std::to_string(F.AvgBytesPerSec) + " bytes/s, block align " +
                     std::to_string(F.BlockAlign);
  if (F.ExtraBytes != 0) Text += ", " + Bytes(F.ExtraBytes) + " of extra format";
  return Text;
}

// Adds a warning when a loop's data and buffer differ in length, as the surplus or the gap comes
// back on each pass. A slot that only holds silence is passed over. Format needs no test of its
// own: CheckSlot sets it before DataBytes. At 88200 bytes/s, 90000 bytes of data for a buffer of
// 88200 lose 1800 bytes, about 0.02 s, on each pass.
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
}

// The folder through the gauge's own load routine; with the level figures,
// the fixes and the renames of near names, naming the folder Shown, when
// Shown is given.
std::vector<SlotCheck> CheckFolder(const std::string* Shown) {
  SlotLoadReport Reports[SoundSlotCount];
  // Reads the Sound folder of the current directory, as do the disk lookups in CheckSlot; Shown
  // has no part in finding files.
  LoadSoundBank(Reports);
  std::vector<SlotCheck> Report;
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    StopIfAsked();
    Report.push_back(CheckSlot(Slot, Reports[Slot - 1]));
    WarnOfLoop(Report.back());
  }
  if (Shown) {
    // Has to come before the release below, since it measures the buffers the bank still holds.
    AddLevelsAndFixes(Report, Reports, *Shown);
    for (SlotCheck& C : Report)
      if (!C.NearNames.empty()) C.Rename = NearNameFix(*Shown, C.NearNames.front(), C.Slot);
  }
  // Last, because CheckSlot reads each buffer back from the device and the levels are measured
  // from them.
  ReleaseSoundBank();
  return Report;
}

}  // namespace

std::vector<SlotCheck> CheckSoundFolder() {
  return CheckSoundFolder("Sound");
}

// Shown only names the folder in the fix and rename commands; the files checked are those of the
// current directory's Sound folder.
std::vector<SlotCheck> CheckSoundFolder(const std::string& Shown) {
  return CheckFolder(&Shown);
}

// With null, CheckFolder skips the levels, the fixes and the renames, and gives only what the load
// itself tells.
std::vector<SlotCheck> CheckSoundFolderLoads() {
  return CheckFolder(nullptr);
}

std::optional<std::string> FolderAdvice(const std::filesystem::path& Folder,
                                        const std::vector<SlotCheck>& Report) {
  // Advice is for a folder where no slot's file was found. One slot with a format, without a code
  // or with another code than "missing" ends it. The null test must stand before strcmp, which
  // cannot take a null pointer.
  for (const SlotCheck& C : Report)
    if (C.Format || C.ReasonCode == nullptr ||
        std::strcmp(C.ReasonCode, SlotReasonCode(SlotOpen, SlotFinding::FileAbsent)) != 0)
      return std::nullopt;
  // A folder that cannot be listed to the end gets no advice: the report
  // has said what it could.
  std::error_code Error;
  // Both the constructor and increment take the error code, so a folder that cannot be read ends
  // the loop and does not throw.
  for (std::filesystem::directory_iterator Entry(Folder, Error), End; !Error && Entry != End;
       Entry.increment(Error)) {
    if (::strcasecmp(Entry->path().filename().c_str(), "Sound") != 0) continue;
    std::error_code Ignored;
    // A plain file called Sound is passed over, and so is an entry whose kind cannot be found out.
    if (!Entry->is_directory(Ignored)) continue;
    // The name is taken from the entry, not written as "Sound", so the command keeps the letter
    // case on disk: Folder game holding SOUND gives game/SOUND.
    return "this folder holds a Sound folder; check that one: gearwind check " +
           Quoted((Folder / Entry->path().filename()).string());
  }
  return std::nullopt;
}

// Four digits at least: a small status is padded with zeros, while a 32-bit device result shows
// its eight.
std::string StatusText(long long Status) {
  return Hex(Status, 4);
}

// Gathers the texts that are put together from a slot's figures. An empty text means there is
// nothing to say, and FormatCheckText then leaves the line out. Without levels, LevelsNote takes
// their place.
SlotCheckTexts CheckTextsOf(const SlotCheck& C) {
  SlotCheckTexts Texts;
  Texts.Names = NameLines(C);
  if (C.Levels)
    Texts.Levels = LevelsText(*C.Levels, SoundSlotTable[C.Slot - 1].Role == Loop);
  else
    Texts.Levels = C.LevelsNote;
  if (C.Seam) Texts.Seam = SeamText(*C.Seam);
  if (C.OverLoop) Texts.OverLoop = OverLoopText(*C.OverLoop);
  return Texts;
}

// A slot full of silence fails the folder though it loads; warnings do not. An empty report counts
// as passing.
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
    // snprintf cuts an overlong name at the end of Head and does not write past it. The padding to
    // 30 and 7 characters keeps the columns in line.
    std::snprintf(Head, sizeof Head, "%2d  %-30s %-7s band %d  ", C.Slot, C.File.c_str(),
                  VoiceRoleName(Row.Role), Row.SpeedBand);
    Out += Head;
    if (!C.Loads) {
      Out += "EMPTY\n    " + *C.Reason;
      // Steps that no failing call explains, such as a format that is not PCM, leave Status unset
      // and get no bracket.
      if (C.Status) Out += " [status " + StatusText(*C.Status) + "]";
      Out += "\n";
      Empty += (Empty.empty() ? "" : ", ") + std::to_string(C.Slot);
    } else if (C.OnlySilence) {
      Out += "SILENT\n    " + C.Note + "\n";
      Silent += (Silent.empty() ? "" : ", ") + std::to_string(C.Slot);
    } else {
      Out += "loads\n";
      ++Loading;
    }
    // Counted apart from the three outcomes above: a slot that loads, and even one whose buffer
    // was refused, can be listed here as well.
    if (!C.Warnings.empty()) Warned += (Warned.empty() ? "" : ", ") + std::to_string(C.Slot);
    const SlotCheckTexts Texts = CheckTextsOf(C);
    for (const std::string& Line : Texts.Names) Out += "    " + Line + "\n";
    if (C.Format) Out += "    " + DescribeFormat(*C.Format) + "\n";
    if (!Texts.Levels.empty()) Out += "    levels: " + Texts.Levels + "\n";
    if (!Texts.Seam.empty()) Out += "    seam: " + Texts.Seam + "\n";
    if (!Texts.OverLoop.empty()) Out += "    over its band's loop: " + Texts.OverLoop + "\n";
    for (const std::string& Warning : C.Warnings) Out += "    warning: " + Warning + "\n";
    for (const std::string& Note : C.LevelNotes) Out += "    note: " + Note + "\n";
    if (!C.Fix.empty())
      Out += std::string(C.Loads ? "    to fix it, fit it: " : "    to make it load, fit it: ") +
             C.Fix + "\n";
    if (!C.Advice.empty()) Out += "    " + C.Advice + "\n";
    if (C.DataBytes && C.BufferBytes) {
      // The length is kept in tenths of a second and printed with whole numbers: 13 gives 13 / 10
      // = 1 and 13 % 10 = 3, so "1.3 s".
      Out += "    data " + Bytes(*C.DataBytes) + ", buffer " + Bytes(*C.BufferBytes) + " (" +
             std::to_string(Row.LengthTenths / 10) + "." + std::to_string(Row.LengthTenths % 10) +
             " s)";
      // The note of a silent slot was already printed under SILENT.
      if (C.Loads && !C.OnlySilence) Out += ": " + C.Note;
      Out += "\n";
    }
  }
  // The 15 is written out here and in the folders' summary, so a change to SoundSlotCount has to
  // reach these texts too.
  Out += "\n" + std::to_string(Loading) + " of 15 slots load their sound";
  if (!Empty.empty()) Out += "; empty (the gauge stays silent there): " + Empty;
  if (!Silent.empty()) Out += "; silence only: " + Silent;
  if (!Warned.empty()) Out += "; with warnings: " + Warned;
  Out += ".\n";
  return Out;
}

namespace {

// Every text goes in by PutText, as file and folder names may be any bytes.
nlohmann::ordered_json SlotsJson(const std::vector<SlotCheck>& Report) {
  using nlohmann::ordered_json;
  // An explicit array, so that an empty report comes out as [] and not as null.
  ordered_json All = ordered_json::array();
  // An unset value becomes null and its key stays, so each slot has the same keys whatever stage
  // its load reached. Given does the same for texts where empty means none.
  const auto Optional = [](const auto& Value) {
    return Value ? ordered_json(*Value) : ordered_json(nullptr);
  };
  const auto Given = [](const std::string& Text) {
    return Text.empty() ? std::nullopt : std::optional<std::string>(Text);
  };
  for (const SlotCheck& C : Report) {
    ordered_json Format = nullptr;
    if (C.Format) {
      const CheckedFormat& F = *C.Format;
      Format = {{"tag", F.Tag},
                {"channels", F.Channels},
                {"samples_per_sec", F.SamplesPerSec},
                {"avg_bytes_per_sec", F.AvgBytesPerSec},
                {"block_align", F.BlockAlign},
                {"bits_per_sample", F.BitsPerSample},
                {"extra_bytes", F.ExtraBytes}};
    }
    ordered_json J = {{"slot", C.Slot}};
    PutText(J, "file", C.File);
    J["loads"] = C.Loads;
    PutTextOrNull(J, "reason", C.Reason);
    // The null test is needed: a JSON string cannot be built from a null pointer.
    J["reason_code"] = C.ReasonCode ? ordered_json(C.ReasonCode) : ordered_json(nullptr);
    J["status"] = Optional(C.Status);
    J["format"] = Format;
    J["data_bytes"] = Optional(C.DataBytes);
    J["buffer_bytes"] = Optional(C.BufferBytes);
    J["loaded_bytes"] = Optional(C.LoadedBytes);
    PutTextOrNull(J, "note", Given(C.Note));
    J["levels"] = C.Levels ? LevelsJson(*C.Levels) : ordered_json(nullptr);
    J["seam"] = C.Seam ? SeamJson(*C.Seam) : ordered_json(nullptr);
    J["over_loop"] = C.OverLoop ? OverLoopJson(*C.OverLoop) : ordered_json(nullptr);
    PutTextOrNull(J, "levels_note", Given(C.LevelsNote));
    PutTexts(J, "warnings", C.Warnings);
    PutTexts(J, "level_notes", C.LevelNotes);
    // DiskName is filled for a missing file too, so it counts as found only with OnDisk.
    PutTextOrNull(J, "found", C.OnDisk ? Given(C.DiskName) : std::nullopt);
    PutTexts(J, "near_names", C.NearNames);
    PutTextOrNull(J, "rename", Given(C.Rename));
    PutTextOrNull(J, "fix", Given(C.Fix));
    PutTextOrNull(J, "advice", Given(C.Advice));
    All.push_back(std::move(J));
  }
  return All;
}

}  // namespace

std::string FormatCheckJson(const std::vector<SlotCheck>& Report) {
  return DumpJson(SlotsJson(Report), 2) + "\n";
}

std::vector<FolderCheck> CheckSoundFolders(const std::vector<std::string>& Folders) {
  // Points at the folder in hand and is declared outside the try block, so that the handler at the
  // end can still name it.
  const std::string* Current = nullptr;
  try {
    // A folder that is not one is a usage mistake: found before any report.
    for (const std::string& Folder : Folders) {
      Current = &Folder;
      // Each stage is made only to see whether it can be, and is gone at the end of the pass. A
      // bad folder late in the list thus stops the run before time is spent on the ones ahead of
      // it.
      SoundStage Probe{std::filesystem::path(Folder)};
    }
    std::vector<FolderCheck> Checks;
    for (const std::string& Folder : Folders) {
      StopIfAsked();
      Current = &Folder;
      FolderCheck Check{Folder, {}, std::nullopt};
      try {
        // Declared inside the inner try block, so it lives through the check and is destroyed
        // before a handler runs. The runtime_error thrown there passes the outer handler, which
        // takes only filesystem errors.
        SoundStage Stage{std::filesystem::path(Folder)};
        Check.Slots = CheckSoundFolder(Folder);
      } catch (const std::bad_alloc&) {
        // Said once the stage and the bank's buffers are gone.
        throw std::runtime_error(
            Folder +
            ": not enough memory to check the folder: the gauge loads up to 1.3 s of each file "
            "at the file's own byte rate, so files of many channels, wide samples or high rates "
            "take a great deal; give gearwind more memory, or fit the files (gearwind fit) to "
            "16-bit at a usual rate and check again");
      }
      Check.Advice = FolderAdvice(std::filesystem::path(Folder), Check.Slots);
      Checks.push_back(std::move(Check));
    }
    return Checks;
  } catch (const std::filesystem::filesystem_error& Error) {
    // Its paths may be the stage's own, a scratch folder the user never
    // named, so the folder being checked comes first.
    throw std::runtime_error("cannot check the sound folder " + (Current ? *Current : "") + ": " +
                             FilesystemErrorWords(Error));
  }
}

namespace {

// Pick is a plain function pointer, so a lambda given here must capture nothing. The numbers are
// joined as "3, 7"; no match gives an empty string, which the summary leaves out.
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
  for (const FolderCheck& Check : Checks) {
    Width = std::max(Width, Check.Folder.size());
    // A bool adds 0 or 1.
    Passed += AllLoad(Check.Slots);
  }
  std::string Out = "Summary: " + std::to_string(Passed) + " of " + std::to_string(Checks.size()) +
                    " folders load all fifteen sounds\n";
  for (const FolderCheck& Check : Checks) {
    int Loading = 0;
    for (const SlotCheck& C : Check.Slots) Loading += C.Loads && !C.OnlySilence;
    // Width is the longest folder name in bytes, so the count of spaces is never below 2: with
    // names of 1 and 4 bytes, the pads are 5 and 2. "FAILS " has a trailing space to be as wide as
    // "passes".
    Out += "  " + Check.Folder + std::string(Width + 2 - Check.Folder.size(), ' ') +
           (AllLoad(Check.Slots) ? "passes" : "FAILS ") + "  " + std::to_string(Loading) +
           " of 15 load";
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
    nlohmann::ordered_json Folder = nlohmann::ordered_json::object();
    PutText(Folder, "folder", Check.Folder);
    Folder["passes"] = Passes;
    PutTextOrNull(Folder, "advice", Check.Advice);
    // The same slot array that FormatCheckJson writes for a single folder, so scripts can read
    // both alike.
    Folder["slots"] = SlotsJson(Check.Slots);
    Folders.push_back(std::move(Folder));
  }
  // passed and failed add up to the number of folders. The size is cast before the subtraction,
  // which keeps it in signed int.
  const nlohmann::ordered_json All = {{"folders", Folders},
                                      {"passed", Passed},
                                      {"failed", static_cast<int>(Checks.size()) - Passed}};
  return DumpJson(All, 2) + "\n";
}

}  // namespace gearwind
