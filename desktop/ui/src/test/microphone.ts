// A microphone for jsdom: the capture path runs for real on a fake audio graph.
export class FakeContext {
  static last: FakeContext;
  sampleRate = 48000;
  node = { onaudioprocess: null as null | ((e: unknown) => void), connect() {}, disconnect() {} };
  destination = {};
  closed = false;
  constructor() {
    FakeContext.last = this;
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
  createScriptProcessor() {
    return this.node;
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
  feed(samples: number) {
    const block = new Float32Array(samples).fill(0.25);
    this.node.onaudioprocess?.({ inputBuffer: { getChannelData: () => block } });
  }
}
