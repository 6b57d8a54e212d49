// Injected at document start into the top frame of pages of the host's own
// origin. Defines the host's bridge object: `invoke(name, args, options)`
// answers a Promise (`options`, see `answer` below), and `Channel` is an
// ordered native-to-page message channel passed as a command argument. The host calls this function with its token, which
// every call carries: a frame that has no bridge of its own is refused.
(function (bridgeToken) {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrelvane;
  if (!handler || window.kestrelvaneHost) return;

  const channels = new Map();

  // Posts one call at once; the reply arrives later.
  function send(call) {
    return handler.postMessage(JSON.stringify({ ...call, token: bridgeToken }));
  }

  // Large bytes of an answer (an HTTPS body) do not travel inside its JSON
  // text: the host writes {"__kvBytes": n} in their place and appends their
  // Base64 text after the JSON, one section per line. The bridge slices each
  // section out and decodes it with the engine's own decoder; the member then
  // reads as that Base64 text, and `bytesOf(holder, key)` hands out the bytes
  // without a second decode.
  //
  // Very large bytes are not sent as text at all: the host parks them and
  // writes {"__kvParked": ticket} in their place; the bridge fetches them
  // from the host's scheme (a part per request, each once and in order) as
  // bytes. The member then reads as their Base64 text too, but that text is
  // only made if somebody reads it.
  //
  // Channel messages' bytes (stream chunks) are parked too, one block for
  // each batch the host hands over: a message names its slice of the block
  // as {"__kvBlock": [offset, length]}, and reads as described above.
  const SECTION = "__kvBytes";
  const PARKED = "__kvParked";
  const SLICE = "__kvBlock";
  const PARKED_PATH = "/.kv-bytes/";
  const PARKED_LEFT = "Kv-Parked-Left";
  const PARKED_TICKET = "Kv-Parked-Ticket";
  const PARKED_FROM = "Kv-Parked-From";
  const MALFORMED_BODY = "The native transport sent a malformed body.";
  const received = new WeakMap();

  function standIns(value, found = { sections: [], parked: [], slices: [] }) {
    if (value === null || typeof value !== "object") return found;
    for (const [key, member] of Object.entries(value)) {
      if (member !== null && typeof member === "object" && !Array.isArray(member)) {
        const names = Object.keys(member);
        if (names.length === 1 && names[0] === SECTION && Number.isInteger(member[SECTION])) {
          found.sections.push({ holder: value, key, index: member[SECTION] });
          continue;
        }
        if (names.length === 1 && names[0] === PARKED && typeof member[PARKED] === "string") {
          found.parked.push({ holder: value, key, ticket: member[PARKED] });
          continue;
        }
        const slice = member[SLICE];
        if (names.length === 1 && names[0] === SLICE && Array.isArray(slice) && slice.length === 2 &&
            slice.every((n) => Number.isSafeInteger(n) && n >= 0)) {
          found.slices.push({ holder: value, key, offset: slice[0], length: slice[1] });
          continue;
        }
      }
      standIns(member, found);
    }
    return found;
  }

  function decodeBase64(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function encodeBase64(bytes) {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let binary = "";
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    }
    return btoa(binary);
  }

  function remember(holder, key, member) {
    let members = received.get(holder);
    if (!members) received.set(holder, (members = new Map()));
    members.set(key, member);
  }

  function install(holder, key, text, bytes) {
    Object.defineProperty(holder, key, { value: text, enumerable: true, configurable: true, writable: true });
    remember(holder, key, { text, bytes });
  }

  // The member reads as the bytes' Base64 text, made on its first read; a
  // write replaces it with a plain value, as for any other member.
  function installLazily(holder, key, bytes) {
    let text;
    const get = function () {
      if (text === undefined) text = encodeBase64(bytes);
      return text;
    };
    const set = function (value) {
      Object.defineProperty(holder, key, { value, enumerable: true, configurable: true, writable: true });
    };
    Object.defineProperty(holder, key, { get, set, enumerable: true, configurable: true });
    remember(holder, key, { get, bytes });
  }

  function bytesOf(holder, key) {
    if (holder === null || typeof holder !== "object") return undefined;
    const member = received.get(holder)?.get(key);
    if (member === undefined) return undefined;
    // Only while the member still holds what it arrived with.
    if (member.get) return Object.getOwnPropertyDescriptor(holder, key)?.get === member.get ? member.bytes : undefined;
    return holder[key] === member.text ? member.bytes : undefined;
  }

  // The bytes parked under `ticket`, fetched from the host's scheme a part
  // at a time (each answer says how many bytes follow its part), so that a
  // block of many megabytes is taken in as several short steps of the page's
  // thread, not one long one. Every part comes from the one address, its
  // ticket and offset in the request's headers: the engine keeps a little of
  // every distinct address the page fetches from until the page goes. Once
  // `signal` fires, no further part is asked for and the part on its way is
  // given up; the fetch rejects with the signal's reason.
  async function fetchParked(ticket, signal) {
    try {
      let bytes = null;
      const url = new URL(PARKED_PATH, location.href);
      for (let at = 0; ; ) {
        if (signal && signal.aborted) throw signal.reason;
        const headers = { [PARKED_TICKET]: ticket, [PARKED_FROM]: String(at) };
        const response = await fetch(url, { cache: "no-store", headers, signal });
        if (!response.ok) throw new Error(String(response.status));
        const left = Number(response.headers.get(PARKED_LEFT) ?? NaN);
        if (!Number.isSafeInteger(left) || left < 0) throw new Error("no length");
        const part = new Uint8Array(await response.arrayBuffer());
        if (bytes === null) {
          if (left === 0) return part;  // one part: no copy
          bytes = new Uint8Array(part.length + left);
        }
        if (part.length === 0 || at + part.length + left !== bytes.length) throw new Error("no progress");
        bytes.set(part, at);
        at += part.length;
        if (left === 0) return bytes;
      }
    } catch (error) {
      if (signal && signal.aborted) throw signal.reason;
      throw new TypeError(MALFORMED_BODY);
    }
  }

  // Tells the host that the page wants no more of these blocks: it lets them
  // go now rather than when they expire. A block already taken whole is gone
  // already, and asking again does no harm.
  function dropParked(tickets) {
    const url = new URL(PARKED_PATH, location.href);
    for (const ticket of tickets) {
      fetch(url, { method: "DELETE", cache: "no-store", headers: { [PARKED_TICKET]: ticket } }).catch(() => undefined);
    }
  }

  // Reads an answer text: its JSON value with each section's bytes in place
  // of its stand-in, and each parked block fetched and put in place of its
  // own. Settles once every block is in the page. Once `signal` fires (the
  // caller gave up on the answer), or a block cannot be fetched, no further
  // part of any block is fetched and the host drops them all; the answer
  // rejects with the signal's reason, or the fetch's failure.
  async function readAnswer(text, signal) {
    const end = text.indexOf("\n");
    const head = end < 0 ? text : text.slice(0, end);
    // A parked stand-in's key can only appear as a member name in the text:
    // inside a string its quotes would be escaped.
    if (end < 0 && !head.includes(`"${PARKED}":`)) return JSON.parse(text);
    const parsed = JSON.parse(head);
    const found = standIns(parsed);
    const tickets = found.parked.map(({ ticket }) => ticket);
    if (tickets.length > 0 && signal && signal.aborted) {
      dropParked(tickets);
      throw signal.reason;
    }
    const stop = new AbortController();
    const giveUp = () => stop.abort(signal.reason);
    if (signal) signal.addEventListener("abort", giveUp, { once: true });
    try {
      if (end >= 0) installSections(text, end, found.sections);
      if (tickets.length === 0) return parsed;
      const blocks = await Promise.all(tickets.map((ticket) => fetchParked(ticket, stop.signal))).catch((error) => {
        if (!stop.signal.aborted) stop.abort(error);
        dropParked(tickets);
        throw signal && signal.aborted ? signal.reason : error;
      });
      found.parked.forEach(({ holder, key }, i) => installLazily(holder, key, blocks[i]));
      return parsed;
    } finally {
      if (signal) signal.removeEventListener("abort", giveUp);
    }
  }

  // Slices the sections out of the text after its JSON head (which ends at
  // `end`) and puts each one's bytes in place of its stand-in.
  function installSections(text, end, members) {
    const sections = [];
    for (let at = end + 1; at <= text.length; ) {
      let next = text.indexOf("\n", at);
      if (next < 0) next = text.length;
      sections.push(text.slice(at, next));
      at = next + 1;
    }
    for (const { holder, key, index } of members) {
      if (index < 0 || index >= sections.length) throw new TypeError("The native host sent a malformed answer.");
      let bytes;
      try {
        bytes = decodeBase64(sections[index]);
      } catch {
        throw new TypeError(MALFORMED_BODY);
      }
      install(holder, key, sections[index], bytes);
    }
  }

  // `options.onReply` is told when the host's answer has arrived, before any
  // of its parked bytes are fetched; `options.signal` gives up on the answer
  // (see readAnswer).
  async function answer(reply, options) {
    const text = await reply;
    if (options && typeof options.onReply === "function") {
      try {
        options.onReply();
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
    const parsed = await readAnswer(text, options ? options.signal : undefined);
    if (parsed.ok) return parsed.value;
    throw parsed.error;
  }

  // Channel ids are unique for the life of the host process, so that nothing
  // meant for a channel of an earlier page can reach one of this page: each
  // block of ids starts at a page number that the host hands out only once.
  const BLOCK = 2 ** 21;
  let block = null;
  let used = 0;
  async function takeChannelId() {
    if (block === null || used >= BLOCK - 1) {
      const request = answer(send({ cmd: "__kestrelvane_page" })).then((page) => page * BLOCK);
      block = request;
      used = 0;
      request.catch(() => {
        if (block === request) block = null;
      });
    }
    const n = ++used;
    return (await block) + n;
  }

  class Channel {
    #id = null;
    #onmessage = null;
    #queued = [];
    #closed = false;

    constructor(onmessage) {
      if (onmessage) this.onmessage = onmessage;
    }

    // The id is taken when the channel is first passed to a command.
    get id() {
      return this.#id;
    }

    async assignId() {
      if (this.#id === null) {
        const id = await takeChannelId();
        if (this.#id === null) {
          this.#id = id;
          if (!this.#closed) channels.set(id, this);
        }
      }
      return this.#id;
    }

    get onmessage() {
      return this.#onmessage;
    }

    // Messages that arrive before a listener is set are kept for it, in order.
    set onmessage(listener) {
      this.#onmessage = typeof listener === "function" ? listener : null;
      while (this.#onmessage && this.#queued.length > 0) this.#onmessage(this.#queued.shift());
    }

    // Stops delivery: later messages for this channel are dropped.
    close() {
      this.#closed = true;
      if (this.#id !== null) channels.delete(this.#id);
      this.#queued.length = 0;
    }

    toJSON() {
      return { __kvChannel: this.#id };
    }

    deliver(message) {
      if (this.#onmessage) this.#onmessage(message);
      else this.#queued.push(message);
    }
  }

  // Calls reach the host in the order they were made, also when an earlier
  // one still waits for its channel's id.
  let posted = Promise.resolve();
  function invoke(name, args, options) {
    const isBytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const callArgs = args === undefined ? {} : args;
    const call = isBytes ? { cmd: String(name), bytes: true } : { cmd: String(name), args: callArgs };
    const channelArgs =
      !isBytes && callArgs !== null && typeof callArgs === "object"
        ? Object.values(callArgs).filter((value) => value instanceof Channel)
        : [];
    const sent = posted.then(async () => {
      for (const channel of channelArgs) await channel.assignId();
      return { reply: send(call) };
    });
    posted = sent.then(
      () => undefined,
      () => undefined,
    );
    return sent.then(({ reply }) => answer(reply, options));
  }

  function deliver(channelId, message) {
    const channel = channels.get(channelId);
    if (channel) channel.deliver(message);
  }

  // The host hands over channel messages in batches: `batch` is the JSON
  // text of [channel, message] pairs, with the start of its own bytes in
  // the batch's block as a third member for a message that carries bytes.
  // The block is parked under `ticket`, or (when the host could not park
  // it) is `blockText` in Base64. Batches reach their listeners in the
  // order they were handed over, also while an earlier one's block is still
  // being fetched; the returned promise settles once the batch is
  // delivered, and only then does the host count it as taken.
  let fetching = null;
  const NO_BYTES = new Uint8Array(0);
  function deliverBatch(batch, ticket, blockText) {
    const messages = JSON.parse(batch);
    if (!ticket && !blockText && fetching === null) {
      deliverMessages(messages, NO_BYTES);
      return undefined;
    }
    // The fetch starts at once; only the delivery waits its turn.
    const block = ticket ? fetchParked(ticket) : Promise.resolve(blockText ? decodeBase64(blockText) : NO_BYTES);
    block.catch(() => undefined);  // handled in its turn below
    const delivered = (fetching ?? Promise.resolve())
      .then(() => block)
      .then(
        (bytes) => deliverMessages(messages, bytes),
        (error) => {
          // The messages without bytes (a stream's end) still arrive.
          deliverMessages(messages, null);
          throw error;
        },
      );
    const turn = delivered.then(
      () => undefined,
      () => undefined,
    );
    fetching = turn;
    turn.then(() => {
      if (fetching === turn) fetching = null;
    });
    return delivered;
  }

  // Delivers each message on its own, its slices of `block` put in place of
  // their stand-ins; without a block, the messages that carry bytes are lost.
  function deliverMessages(messages, block) {
    for (const [channelId, message, start] of messages) {
      try {
        if (start !== undefined) {
          if (block === null) continue;
          for (const { holder, key, offset, length } of standIns(message).slices) {
            const from = start + offset;
            if (!Number.isSafeInteger(start) || from + length > block.length) {
              throw new TypeError("The native host sent a malformed message.");
            }
            installLazily(holder, key, block.subarray(from, from + length));
          }
        }
        deliver(channelId, message);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  // What became of a file the page handed to the web view's download
  // handling: the host reports each download it saved or could not save.
  const downloadListeners = new Set();
  function onDownload(listener) {
    if (typeof listener !== "function") return () => undefined;
    downloadListeners.add(listener);
    return () => downloadListeners.delete(listener);
  }
  function reportDownload(report) {
    for (const listener of [...downloadListeners]) {
      try {
        listener(report);
      } catch (error) {
        // One listener's fault must not keep the report from the others.
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }

  // This engine's media player loads only web and blob addresses, never the
  // host's own scheme: a video of the page's own assets would wait forever.
  const playsOwnMedia = false;

  Object.defineProperty(window, "kestrelvaneHost", {
    value: Object.freeze({ invoke, Channel, deliver, deliverBatch, bytesOf, onDownload, reportDownload, playsOwnMedia }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
