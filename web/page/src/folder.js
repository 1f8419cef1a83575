// The simulator's Sound folder as the page holds it, and the slots' names.
export const folder = {
  files: [], // [{name, bytes}]
  isDemo: true,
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
