// The module's instance and its imports, shared by the AudioWorklet and the Worker.
//
// The module is a WASI reactor: besides our own imports (env.orl_*) it may call a few
// WASI system calls from the C library. We answer those it needs (the clock, writes to
// the console, random bytes) and refuse the rest with ENOSYS: the page gives the module
// no files, no arguments and no environment.

const ENOSYS = 52;
const EBADF = 8;

// Worklet scopes may lack TextDecoder; the module's texts are UTF-8.
function decode(bytes) {
  if (typeof TextDecoder !== 'undefined') return new TextDecoder().decode(bytes);
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  try { return decodeURIComponent(escape(text)); } catch { return text; }
}

// hooks: { progress(fraction), thrown(text), out: { open(), write(bytes), writeAt(offset, bytes), close(keep) } }
export function instantiate(module, hooks = {}) {
  let instance = null;
  const memory = () => instance.exports.memory;
  const u8 = () => new Uint8Array(memory().buffer);
  const cString = (ptr) => {
    const bytes = u8();
    let end = ptr;
    while (bytes[end] !== 0) end++;
    return decode(bytes.subarray(ptr, end));
  };
  let consoleLine = '';
  let clockTicks = 0;

  const wasi = {
    clock_time_get(id, precision, out) {
      // Any changing value serves: it seeds the sample-and-hold LFOs unless a seed is fixed.
      const ns = BigInt(Date.now()) * 1000000n + BigInt(clockTicks++);
      new DataView(memory().buffer).setBigUint64(out, ns, true);
      return 0;
    },
    fd_write(fd, iovs, count, written) {
      if (fd !== 1 && fd !== 2) return EBADF;
      const view = new DataView(memory().buffer);
      let total = 0;
      for (let i = 0; i < count; i++) {
        const ptr = view.getUint32(iovs + 8 * i, true);
        const len = view.getUint32(iovs + 8 * i + 4, true);
        consoleLine += decode(u8().subarray(ptr, ptr + len));
        total += len;
      }
      const lines = consoleLine.split('\n');
      consoleLine = lines.pop();
      for (const line of lines) console.warn('orlundfey:', line);
      view.setUint32(written, total, true);
      return 0;
    },
    random_get(ptr, len) {
      const bytes = u8();
      for (let i = 0; i < len; i++) bytes[ptr + i] = (Math.random() * 256) | 0;
      return 0;
    },
    environ_sizes_get(count, size) {
      const view = new DataView(memory().buffer);
      view.setUint32(count, 0, true);
      view.setUint32(size, 0, true);
      return 0;
    },
    environ_get() { return 0; },
    args_sizes_get(count, size) { return wasi.environ_sizes_get(count, size); },
    args_get() { return 0; },
    fd_prestat_get() { return EBADF; },
    proc_exit(code) { throw new WebAssembly.RuntimeError(`the module exited with status ${code}`); },
  };
  const wasiProxy = new Proxy(wasi, { get: (target, name) => target[name] || (() => ENOSYS) });

  const out = hooks.out || {};
  const env = {
    orl_progress(fraction) { if (hooks.progress) hooks.progress(fraction); },
    orl_thrown(ptr) { if (hooks.thrown) hooks.thrown(cString(ptr)); },
    orl_out_open() { if (out.open) out.open(); },
    orl_out_write(ptr, len) { return out.write ? out.write(u8().slice(ptr, ptr + len)) : 0; },
    orl_out_write_at(offset, ptr, len) { return out.writeAt ? out.writeAt(offset, u8().slice(ptr, ptr + len)) : 0; },
    orl_out_close(keep) { if (out.close) out.close(keep !== 0); },
  };

  const imports = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    if (!imports[entry.module]) imports[entry.module] = {};
    const from = entry.module === 'env' ? env : entry.module === 'wasi_snapshot_preview1' ? wasiProxy : {};
    imports[entry.module][entry.name] = from[entry.name] || (() => ENOSYS);
  }
  instance = new WebAssembly.Instance(module, imports);
  if (instance.exports._initialize) instance.exports._initialize();
  const x = instance.exports;
  return {
    exports: x,
    memory,
    cString,
    // Copies bytes into the module's memory; the caller frees the pointer.
    copyIn(bytes) {
      const ptr = x.orl_alloc(bytes.length);
      u8().set(bytes, ptr);
      return ptr;
    },
    stringIn(text) {
      const bytes = new TextEncoder().encode(text + '\0');
      return this.copyIn(bytes);
    },
  };
}
