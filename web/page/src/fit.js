// gearwind fit in the page, in a fresh engine in the request Worker: the
// one way the page's parts and window.studio run it.
import { putSlotFiles } from './sounds.js';
import { ask } from './workers.js';

// The take {name, bytes} into slot or slots (or, with bands, the roar into
// the five loops), with options holding fit's flags camelCased. With apply
// the files go into the live bank at once, as if dropped. Gives {files,
// report}; rejects with the tool's message, its exit status as the error's
// status.
export async function fitTake({ name, bytes, slot, slots, bands, apply = false, options = {} }) {
  const asked = { ...options };
  if (slot !== undefined) asked.slot = slot;
  if (slots !== undefined) asked.slots = slots;
  if (bands !== undefined) asked.bands = bands;
  const result = await ask({ op: 'fit', name, bytes, options: asked });
  if (result.error) {
    const error = new Error(result.error);
    error.status = result.status;
    throw error;
  }
  if (apply) await putSlotFiles(result.files.map((file) => ({ name: file.name, bytes: file.bytes.slice() })));
  return result;
}
