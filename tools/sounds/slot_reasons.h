// The stable codes that say why the check finds a slot empty or silent, for
// scripts that act on the check's JSON. The sentence beside each code may be
// reworded; a code, once given out, keeps its meaning.
#pragma once

#include "sound/sound_bank.h"

namespace gearwind {

// What the check learnt beyond the step the load stopped at.
enum class SlotFinding {
  Plain,             // the step says it all
  FolderUnreadable,  // the sound folder cannot be searched or listed
  FileAbsent,        // no entry of the slot's name, letter case aside
  FileUnopenable,    // an entry of that name that the file layer cannot open: not a
                     // file, a link that cannot be followed, a file it may not read
  OnlySilence,       // loaded, but the read failed, so the buffer holds silence
  NoBufferKept,      // loaded, yet the device holds no buffer for the slot
};

struct SlotReasonRow {
  SlotLoadStep Step;
  SlotFinding Finding;
  const char* Code;
  const char* Meaning;  // for the help and the README
};

// Every code the check gives, in the order the load meets them.
extern const SlotReasonRow SlotReasonTable[12];

// The code for a slot whose load stopped at Step, with Finding; null for a
// slot that loads its sound.
const char* SlotReasonCode(SlotLoadStep Step, SlotFinding Finding);

}  // namespace gearwind
