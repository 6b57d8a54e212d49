// Injected at document start into the top frame of pages of the host's own
// origin. Defines the host's bridge object: `invoke(name, args)` answers a
// Promise, and `Channel` is an ordered native-to-page message channel passed
// as a command argument. The host calls this function with its token, which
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

  // Large bytes (an HTTPS body, a big stream chunk) do not travel in the
  // JSON text: the host parks them and writes {"__kvBytes": id} in their
  // place, and the bridge fetches them from the host's own scheme as an
  // ArrayBuffer. The member then reads as the Base64 text it stands for
  // (made only when someone reads it), and `bytesOf(holder, key)` hands out
  // the bytes themselves.
  const PARKED = "__kvBytes";
  const received = new WeakMap();

  function parkedMembers(value, found = []) {
    if (value === null || typeof value !== "object") return found;
    for (const [key, member] of Object.entries(value)) {
      if (member !== null && typeof member === "object" && !Array.isArray(member)) {
        const names = Object.keys(member);
        if (names.length === 1 && names[0] === PARKED && typeof member[PARKED] === "string") {
          found.push({ holder: value, key, id: member[PARKED] });
          continue;
        }
      }
      parkedMembers(member, found);
    }
    return found;
  }

  function base64Of(bytes) {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let binary = "";
    for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(binary);
  }

  function install(holder, key, bytes) {
    let text;
    Object.defineProperty(holder, key, {
      enumerable: true,
      configurable: true,
      get: () => (text ??= base64Of(bytes)),
    });
    let members = received.get(holder);
    if (!members) received.set(holder, (members = new Map()));
    members.set(key, bytes);
  }

  async function fetchParked(id) {
    const response = await fetch(`${location.origin}/__kestrelvane/bytes/${encodeURIComponent(id)}`, { cache: "no-store" });
    if (!response.ok) throw new TypeError("Failed to fetch");
    return new Uint8Array(await response.arrayBuffer());
  }

  // Fetches every parked member of `value` and puts its bytes in place.
  // `onMissing` decides what a member whose bytes cannot be had becomes.
  async function unpark(value, onMissing) {
    const members = parkedMembers(value);
    await Promise.all(
      members.map(async ({ holder, key, id }) => {
        let bytes;
        try {
          bytes = await fetchParked(id);
        } catch (error) {
          onMissing(holder, key, error);
          return;
        }
        install(holder, key, bytes);
      }),
    );
    return value;
  }

  function bytesOf(holder, key) {
    if (holder === null || typeof holder !== "object") return undefined;
    return received.get(holder)?.get(key);
  }

  async function answer(reply) {
    const text = await reply;
    const parsed = JSON.parse(text);
    if (!parsed.ok) throw parsed.error;
    if (typeof text === "string" && text.includes(`"${PARKED}":`)) {
      await unpark(parsed, (holder, key, error) => {
        throw error;
      });
    }
    return parsed.value;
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
    // Messages wait here, in order, while bytes of an earlier one are fetched.
    #fetching = null;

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
      const parked = parkedMembers(message).length > 0;
      if (!parked && this.#fetching === null) {
        this.#hand(message);
        return;
      }
      // A member whose bytes are gone becomes text that is no Base64, so the
      // reader fails loudly rather than seeing a shorter body.
      const ready = parked ? unpark(message, (holder, key) => (holder[key] = "!")) : Promise.resolve(message);
      const turn = (this.#fetching ?? Promise.resolve()).then(() => ready).then((m) => {
        if (this.#closed) return;
        try {
          this.#hand(m);
        } catch (error) {
          // Reported like a listener's error on the direct path; later messages still follow.
          setTimeout(() => {
            throw error;
          });
        }
      });
      this.#fetching = turn;
      turn.finally(() => {
        if (this.#fetching === turn) this.#fetching = null;
      });
    }

    #hand(message) {
      if (this.#onmessage) this.#onmessage(message);
      else this.#queued.push(message);
    }
  }

  // Calls reach the host in the order they were made, also when an earlier
  // one still waits for its channel's id.
  let posted = Promise.resolve();
  function invoke(name, args) {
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
    return sent.then(({ reply }) => answer(reply));
  }

  function deliver(channelId, message) {
    const channel = channels.get(channelId);
    if (channel) channel.deliver(message);
  }

  Object.defineProperty(window, "kestrelvaneHost", {
    value: Object.freeze({ invoke, Channel, deliver, bytesOf }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
