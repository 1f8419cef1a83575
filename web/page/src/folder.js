// The simulator's Sound folder as the page holds it, and the slots' names.
export const folder = {
  files: [], // [{name, bytes}]
  isDemo: true,
  demo: [],
};

export const slots = {
  names: [], // slot 1 to 15: the file name in the Sound folder
  titles: [],
};

export function slotOfName(name) {
  const wanted = name.toLowerCase();
  return slots.names.findIndex((slotName) => slotName.toLowerCase() === wanted) + 1;
}
