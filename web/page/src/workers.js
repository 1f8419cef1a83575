// The page's Workers. Each gets the engine's glue and compiled module
// first; the request Worker then makes a fresh engine instance for every
// request (a render, a check, a fit, an audition), as each gearwind run is a
// fresh process.
import engineWorkerSource from 'bundle:engine_worker';
import { folder } from './folder.js';

// A Worker from a Blob: a page opened from file:// may not start one from a
// file beside it.
export function startWorker(source, engine) {
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const worker = new Worker(url);
  worker.postMessage({ op: 'engine', glue: engine.glue, module: engine.module });
  return worker;
}

let worker = null;
let nextRequest = 1;
const pending = new Map();

export function startRequestWorker(engine) {
  worker = startWorker(engineWorkerSource, engine);
  worker.onmessage = (event) => {
    const { id, result, error, stretch } = event.data;
    if (stretch) {
      receiveStretch(id, stretch, event.data.sent);
      return;
    }
    const waiting = pending.get(id);
    pending.delete(id);
    if (!waiting) return;
    // The answer comes after the last stretch has been put away.
    waiting.chain.then(() => {
      if (error !== undefined) waiting.reject(new Error(error));
      else if (waiting.failed) waiting.reject(waiting.failed);
      else waiting.resolve(result);
    });
  };
  worker.onerror = (event) => {
    event.preventDefault();
    for (const [, waiting] of pending) waiting.reject(new Error('the render worker failed: ' + event.message));
    pending.clear();
  };
}

// Runs request ({op, ...}) on a fresh instance with the current Sound folder.
// A render's stretches go to onStretch, one at a time in order; the Worker
// goes on as each is put away (onStretch's promise resolves). Transfer:
// buffers of the request that move to the Worker.
export function ask(request, onStretch, transfer = []) {
  return new Promise((resolve, reject) => {
    const id = nextRequest++;
    const entry = { resolve, reject, onStretch, chain: Promise.resolve() };
    pending.set(id, entry);
    worker.postMessage({ id, sounds: folder.files, ...request }, transfer);
  });
}

function receiveStretch(id, stretch, sent) {
  const waiting = pending.get(id);
  if (!waiting || !waiting.onStretch) return;
  // The stretch's buffer goes back for the next once it is put away.
  const back = () => worker.postMessage({ op: 'ack', id, count: sent, buffer: stretch.audio }, [stretch.audio]);
  waiting.chain = waiting.chain.then(() => waiting.onStretch(stretch)).then(back, (error) => {
    waiting.failed = waiting.failed || error;
    back();
  });
}
