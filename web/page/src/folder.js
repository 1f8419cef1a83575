// The simulator's Sound folder as the page holds it, and the slots' names.
export const folder = {
  files: [], // [{name, bytes}]
  // Files dropped under a name near a slot's: the gauge opens none of them,
  // but the check lists them under the slot they were meant for, as it
  // does in a folder on disk. Only their names count.
  near: [], // [{name, bytes}]
  isDemo: true,
  label: 'the demo set, made here', // what the Sounds line calls the set
  demo: [],
};

export const slots = {
  names: [], // slot 1 to 15: the file name in the Sound folder
  titles: [],
  namer: null, // the engine that says which slot a name comes near (check's rule)
};

export function slotOfName(name) {
  const wanted = name.toLowerCase();
  return slots.names.findIndex((slotName) => slotName.toLowerCase() === wanted) + 1;
}

// The slot a name the gauge does not open comes near, by the rule check and
// fit use: {slot, file, fix}, or null.
export function nearSlotOfName(name) {
  return slots.namer ? slots.namer.nearName(name) : null;
}

// The folder as the check sees it: the slots' files and the near names.
export function checkedFiles() {
  return [...folder.files, ...folder.near];
}
