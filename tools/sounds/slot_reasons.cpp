/*
 * Turns the step a slot's load stopped at, refined by what the check found on disk or in the
 * device, into a fixed code, by searching one constant table for the pair.
 */
#include "tools/sounds/slot_reasons.h"

namespace gearwind {

// A step's Plain row is also its fallback, so SlotOpen with Plain must stay the general "not-wav"
// case. The bound 12 is repeated in the header and must change with the rows.
const SlotReasonRow SlotReasonTable[12] = {
    {SlotNoDevice, SlotFinding::Plain, "no-device", "no sound device could be opened"},
    {SlotOpen, SlotFinding::FolderUnreadable, "unreadable-folder",
     "the sound folder cannot be searched or listed"},
    {SlotOpen, SlotFinding::FileAbsent, "missing", "no file of the slot's name, letter case aside"},
    {SlotOpen, SlotFinding::FileUnopenable, "unreadable-file",
     "an entry of that name cannot be opened (a folder, a broken link)"},
    {SlotOpen, SlotFinding::Plain, "not-wav", "the file does not open as a RIFF WAVE file"},
    {SlotNotPcm, SlotFinding::Plain, "not-pcm", "the format tag is not PCM (1)"},
    {SlotSeekData, SlotFinding::Plain, "no-data", "no \"data\" chunk inside the RIFF chunk"},
    {SlotCreateBuffer, SlotFinding::Plain, "device-refused",
     "the sound device refuses the buffer for this format"},
    {SlotLock, SlotFinding::Plain, "lock-refused", "the sound device refuses to lock the buffer"},
    {SlotLockEmpty, SlotFinding::Plain, "lock-empty", "the device's lock gives no bytes to fill"},
    {SlotLoaded, SlotFinding::OnlySilence, "silence-only",
     "the file ends before the data it claims: the buffer holds silence"},
    {SlotLoaded, SlotFinding::NoBufferKept, "no-buffer",
     "loaded, yet the device holds no buffer for the slot"},
};

// SlotSeekData with FileAbsent has no row of its own, so the second pass gives "no-data".
// SlotLoaded has no Plain row, which is how a slot that loads its sound comes to null.
const char* SlotReasonCode(SlotLoadStep Step, SlotFinding Finding) {
  for (const SlotReasonRow& Row : SlotReasonTable)
    if (Row.Step == Step && Row.Finding == Finding) return Row.Code;
  // A finding that refines no other step: the step's own row.
  for (const SlotReasonRow& Row : SlotReasonTable)
    if (Row.Step == Step && Row.Finding == SlotFinding::Plain) return Row.Code;
  return nullptr;
}

}  // namespace gearwind
