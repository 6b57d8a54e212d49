// Injected at document start into pages of the host's own origin. Defines the
// host's bridge object: `invoke(name, args)` answers a Promise, and `Channel`
// is an ordered native-to-page message channel passed as a command argument.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrelvane;
  if (!handler || window.kestrelvaneHost) return;

  const channels = new Map();
  let nextChannelId = 1;

  class Channel {
    #id;
    #onmessage = null;
    #queued = [];

    constructor(onmessage) {
      this.#id = nextChannelId++;
      channels.set(this.#id, this);
      if (onmessage) this.onmessage = onmessage;
    }

    get id() {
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
      channels.delete(this.#id);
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

  async function invoke(name, args) {
    const isBytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const call = isBytes ? { cmd: String(name), bytes: true } : { cmd: String(name), args: args === undefined ? {} : args };
    const reply = JSON.parse(await handler.postMessage(JSON.stringify(call)));
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  function deliver(channelId, message) {
    const channel = channels.get(channelId);
    if (channel) channel.deliver(message);
  }

  Object.defineProperty(window, "kestrelvaneHost", {
    value: Object.freeze({ invoke, Channel, deliver }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
