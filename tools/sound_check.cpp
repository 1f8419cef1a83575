// Each slot goes through the gauge's own load steps, in the gauge's order,
// with the gauge's calls: open with the module's reader, refuse what is not
// PCM, seek to the data, size the buffer from the format's byte rate, create
// the buffer on the sound device, lock it and read into it. The first step
// that fails is what the gauge would stop at, so it is what the report says.
#include "tools/sound_check.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "platform/posix/standin.h"
#include "sound/sound_bank.h"
#include "sound/voices.h"
#include "sound/wav_reader.h"

namespace gearwind {

namespace {

std::string Hex(long long Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string Seconds(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3g s", Value);
  return Text;
}

std::string Bytes(std::uint64_t Count) {
  return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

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

std::string DescribeTag(std::uint16_t Tag) {
  const char* Name = TagName(Tag);
  return Name ? std::string(Name) + " (" + Hex(Tag, 4) + ")" : "format tag " + Hex(Tag, 4);
}

// The file the stand-in file layer will open for Name in the current
// directory's Sound folder, as it resolves names: exact first, else the
// entry that matches when letter case is ignored.
std::string OnDiskName(const std::string& Leaf) {
  struct stat Status;
  if (::stat(("Sound/" + Leaf).c_str(), &Status) == 0) return Leaf;
  DIR* Listing = ::opendir("Sound");
  if (Listing == nullptr) return "";
  std::string Found;
  while (const dirent* Entry = ::readdir(Listing)) {
    if (::strcasecmp(Entry->d_name, Leaf.c_str()) == 0 && (Found.empty() || Entry->d_name < Found))
      Found = Entry->d_name;
  }
  ::closedir(Listing);
  return Found;
}

// Words for a WavOpen failure, with a look at the file's first bytes where
// the reader's code covers several cases.
std::string OpenFailure(int Status, const std::string& DiskPath) {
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

// Why the sound device refuses a buffer, in the terms of what it plays:
// PCM of 8 or 16 bits in one or two channels, frames of channels x sample
// bytes, and a buffer of 4 bytes up to 0x0FFFFFFF.
std::string DeviceRefusal(HRESULT Result, const WAVEFORMATEX& F, std::uint32_t BufferBytes) {
  std::string Why;
  if (BufferBytes < DSBSIZE_MIN || BufferBytes > DSBSIZE_MAX) {
    Why = "the buffer length " + Bytes(BufferBytes) + " is outside 4 to 268435455 bytes";
    if (F.nAvgBytesPerSec == 0) Why += " (the format's average byte rate is 0)";
  } else if (F.wBitsPerSample != 8 && F.wBitsPerSample != 16) {
    Why = std::to_string(F.wBitsPerSample) + "-bit samples; the device plays 8 or 16 bits";
  } else if (F.nChannels != 1 && F.nChannels != 2) {
    Why = std::to_string(F.nChannels) + " channels; the device plays 1 or 2";
  } else if (F.nBlockAlign != F.nChannels * (F.wBitsPerSample / 8)) {
    Why = "block align " + std::to_string(F.nBlockAlign) + " where " + std::to_string(F.nChannels) +
          " channels of " + std::to_string(F.wBitsPerSample) + "-bit samples take " +
          std::to_string(F.nChannels * (F.wBitsPerSample / 8));
  } else if (F.nSamplesPerSec < 100 || F.nSamplesPerSec > 200000) {
    Why = "sample rate " + std::to_string(F.nSamplesPerSec) + " Hz is outside 100 to 200000 Hz";
  } else {
    Why = "the format or length";
  }
  return "the sound device refuses the buffer (" + Hex(static_cast<std::uint32_t>(Result), 8) +
         "): " + Why;
}

std::string FitNote(const SlotCheck& C) {
  const double Rate = C.Format->AvgBytesPerSec;
  const std::uint32_t Data = *C.DataBytes, Buffer = *C.BufferBytes;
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

SlotCheck CheckSlot(int Slot, IDirectSound* Device) {
  const SoundSlotRow& Row = SoundSlotTable[Slot - 1];
  SlotCheck C;
  C.Slot = Slot;
  C.File = Row.FileName;
  const std::string Leaf = C.File.substr(C.File.find('\\') + 1);
  const std::string OnDisk = OnDiskName(Leaf);

  HMMIO File = nullptr;
  WAVEFORMATEX* Format = nullptr;
  MMCKINFO Riff{}, Data{};
  const int Opened = WavOpen(C.File.data(), File, Format, Riff);
  if (Opened != 0) {
    C.Status = Opened;
    if (OnDisk.empty())
      C.Reason = "missing: no file named " + Leaf + " in the sound folder (letter case aside)";
    else
      C.Reason = "does not open as a WAV file: " + OpenFailure(Opened, "Sound/" + OnDisk);
    return C;
  }
  // The gauge keeps the file open when it gives up on a slot after the
  // open; the check closes it, which changes nothing it reports.
  struct Closer {
    HMMIO& File;
    WAVEFORMATEX*& Format;
    ~Closer() { WavClose(File, Format); }
  } Close{File, Format};

  C.Format = CheckedFormat{Format->wFormatTag,      Format->nChannels,   Format->nSamplesPerSec,
                           Format->nAvgBytesPerSec, Format->nBlockAlign, Format->wBitsPerSample,
                           Format->cbSize};
  if (Format->wFormatTag != WAVE_FORMAT_PCM) {
    C.Reason = "not PCM: " + DescribeTag(Format->wFormatTag) +
               "; the gauge loads PCM only (sox IN -e signed-integer -b 16 OUT.wav converts it)";
    return C;
  }
  const int Sought = WavSeekData(File, Data, Riff);
  if (Sought != 0) {
    C.Status = Sought;
    C.Reason = "no \"data\" chunk inside the RIFF chunk";
    return C;
  }
  C.DataBytes = Data.cksize;
  // The gauge's own arithmetic and buffer description.
  const std::uint32_t BufferBytes = SlotBufferBytes(*Format, Slot);
  C.BufferBytes = BufferBytes;

  DSBUFFERDESC Description;
  DescribeSlotBuffer(Description, Format, BufferBytes);
  IDirectSoundBuffer* Buffer = nullptr;
  const HRESULT Created =
      Device ? Device->CreateSoundBuffer(&Description, &Buffer, nullptr) : DSERR_NODRIVER;
  if (Created != DS_OK || Buffer == nullptr) {
    C.Reason = DeviceRefusal(Created, *Format, BufferBytes);
    return C;
  }
  C.Loads = true;

  void* Start1 = nullptr;
  void* Start2 = nullptr;
  DWORD Length1 = 0, Length2 = 0;
  std::uint32_t Got = 0;
  if (Buffer->Lock(0, BufferBytes, &Start1, &Length1, &Start2, &Length2, 0) == DS_OK) {
    WavRead(File, Length1, static_cast<std::uint8_t*>(Start1), Data, Got);
    Buffer->Unlock(Start1, Length1, Start2, 0);
  }
  Buffer->Release();
  C.LoadedBytes = Got;

  const std::uint32_t Wanted = std::min(*C.DataBytes, BufferBytes);
  if (Got == 0 && Wanted > 0) {
    C.OnlySilence = true;
    std::error_code Ignored;
    const auto Size = std::filesystem::file_size("Sound/" + OnDisk, Ignored);
    std::string Note = "loads silence only: the data chunk claims " + Bytes(*C.DataBytes);
    if (!Ignored && Size >= Data.dwDataOffset)
      Note += " but the file holds " + Bytes(Size - Data.dwDataOffset) + " of it";
    Note += ", so the read of " + Bytes(Wanted) + " fails and the whole buffer is silence";
    C.Note = Note;
  } else {
    C.Note = FitNote(C);
  }
  return C;
}

std::string JsonString(const std::string& Text) {
  std::string Out = "\"";
  for (unsigned char Ch : Text) {
    if (Ch == '"' || Ch == '\\') {
      Out += '\\';
      Out += static_cast<char>(Ch);
    } else if (Ch < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04x", Ch);
      Out += Escape;
    } else {
      Out += static_cast<char>(Ch);
    }
  }
  return Out + "\"";
}

template <typename T>
std::string JsonNumber(const std::optional<T>& Value) {
  return Value ? std::to_string(*Value) : "null";
}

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

std::vector<SlotCheck> CheckSoundFolder() {
  IDirectSound* Device = nullptr;
  DirectSoundCreate(nullptr, &Device, nullptr);
  std::vector<SlotCheck> Report;
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) Report.push_back(CheckSlot(Slot, Device));
  if (Device) Device->Release();
  return Report;
}

bool AllLoad(const std::vector<SlotCheck>& Report) {
  for (const auto& C : Report)
    if (!C.Loads || C.OnlySilence) return false;
  return true;
}

std::string FormatCheckText(const std::vector<SlotCheck>& Report, const std::string& Folder) {
  std::string Out = "Sound folder " + Folder + ", checked as the gauge loads it:\n\n";
  int Loading = 0;
  std::string Empty, Silent;
  for (const auto& C : Report) {
    const SoundSlotRow& Row = SoundSlotTable[C.Slot - 1];
    char Head[128];
    std::snprintf(Head, sizeof Head, "%2d  %-30s %-7s band %d  ", C.Slot, C.File.c_str(),
                  VoiceRoleName(Row.Role), Row.SpeedBand);
    Out += Head;
    if (!C.Loads) {
      Out += "EMPTY\n    " + *C.Reason;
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
    if (C.Format) Out += "    " + DescribeFormat(*C.Format) + "\n";
    if (C.DataBytes && C.BufferBytes) {
      Out += "    data " + Bytes(*C.DataBytes) + ", buffer " + Bytes(*C.BufferBytes) + " (" +
             std::to_string(Row.LengthTenths / 10) + "." + std::to_string(Row.LengthTenths % 10) +
             " s)";
      if (C.Loads && !C.OnlySilence) Out += ": " + C.Note;
      Out += "\n";
    }
  }
  Out += "\n" + std::to_string(Loading) + " of 15 slots load their sound";
  if (!Empty.empty()) Out += "; empty (the gauge stays silent there): " + Empty;
  if (!Silent.empty()) Out += "; silence only: " + Silent;
  Out += ".\n";
  return Out;
}

std::string FormatCheckJson(const std::vector<SlotCheck>& Report) {
  std::string Out = "[\n";
  for (std::size_t I = 0; I < Report.size(); ++I) {
    const SlotCheck& C = Report[I];
    Out += "  {\"slot\": " + std::to_string(C.Slot) + ", \"file\": " + JsonString(C.File) +
           ", \"loads\": " + (C.Loads ? "true" : "false") +
           ", \"reason\": " + (C.Reason ? JsonString(*C.Reason) : "null") +
           ", \"status\": " + JsonNumber(C.Status) + ", \"format\": ";
    if (C.Format) {
      const CheckedFormat& F = *C.Format;
      Out += "{\"tag\": " + std::to_string(F.Tag) +
             ", \"channels\": " + std::to_string(F.Channels) +
             ", \"samples_per_sec\": " + std::to_string(F.SamplesPerSec) +
             ", \"avg_bytes_per_sec\": " + std::to_string(F.AvgBytesPerSec) +
             ", \"block_align\": " + std::to_string(F.BlockAlign) +
             ", \"bits_per_sample\": " + std::to_string(F.BitsPerSample) +
             ", \"extra_bytes\": " + std::to_string(F.ExtraBytes) + "}";
    } else {
      Out += "null";
    }
    Out += ", \"data_bytes\": " + JsonNumber(C.DataBytes) +
           ", \"buffer_bytes\": " + JsonNumber(C.BufferBytes) +
           ", \"loaded_bytes\": " + JsonNumber(C.LoadedBytes) +
           ", \"note\": " + (C.Note.empty() ? "null" : JsonString(C.Note)) + "}";
    Out += I + 1 < Report.size() ? ",\n" : "\n";
  }
  return Out + "]\n";
}

}  // namespace gearwind
