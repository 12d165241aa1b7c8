// What the web front's tests share: bbs-host serving a fresh copy of the
// sample board to browsers, WebSocket callers, a line that can be cut, and
// waits that give up at a deadline.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');

const binDir = process.env.KELMO_BIN_DIR;
const sourceDir = process.env.KELMO_SOURCE_DIR;
if (!binDir || !sourceDir) throw new Error('run from ctest: KELMO_BIN_DIR and KELMO_SOURCE_DIR unset');

const DEADLINE = 20000;
// The first status text of the sample board: the choice screen is up.
const STATUS_TEXT = 'Arrows or 8/2 move the bar';
const BUSY_TEXT = 'All nodes are busy, please call again later.\r\n';

// Resolves with check()'s first truthy result; rejects at the deadline.
async function until(check, what, ms = DEADLINE) {
  const end = Date.now() + ms;
  for (;;) {
    const result = check();
    if (result) return result;
    if (Date.now() >= end) throw new Error(`gave up waiting for ${what} after ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// A fresh copy of the sample board, removed by remove().
class Board {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelmo-web-'));
    fs.cpSync(path.join(sourceDir, 'sample'), this.dir, { recursive: true });
  }

  file(name) { return path.join(this.dir, name); }
  read(name) { return fs.existsSync(this.file(name)) ? fs.readFileSync(this.file(name), 'latin1') : ''; }
  storedLine(user = 'Guest') {
    return this.read('KELMO!.INI').split(/\r?\n/).find((line) => line.startsWith(`${user}=`));
  }
  log() { return this.read('activity.log'); }
  write(name, bytes) { fs.writeFileSync(this.file(name), bytes, 'latin1'); }
  remove() { fs.rmSync(this.dir, { recursive: true, force: true }); }
}

// bbs-host --web on a free loopback port for "Guest", by default the
// choice screen then the runner; extra are further options.
class Host {
  static async start(board, extra = [], modules = ['KELMO', 'KELMORUN']) {
    const host = new Host();
    host.err = '';
    host.exit = null;
    host.process = spawn(path.join(binDir, 'bbs-host'),
      ['--web', '127.0.0.1:0', ...extra, '--settings', board.dir, '--user', 'Guest', '--flags', '2',
        '--log', board.file('activity.log'), '--per-address', '0', ...modules],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    host.process.stderr.on('data', (data) => { host.err += data; });
    host.process.on('exit', (code, signal) => { host.exit = { code, signal }; });
    const found = await until(() => /web front on \S+:(\d+)\n/.exec(host.err) || host.exit,
      'the web front to start');
    if (host.exit) throw new Error(`bbs-host ended: ${host.err}`);
    host.port = Number(found[1]);
    return host;
  }

  url(scheme, pathname = '/') { return `${scheme}://127.0.0.1:${this.port}${pathname}`; }
  get origin() { return this.url('http', '').replace(/\/$/, ''); }

  async stop() {
    if (!this.exit) this.process.kill('SIGTERM');
    try {
      return await until(() => this.exit, 'bbs-host to stop');
    } catch (e) {
      this.process.kill('SIGKILL');
      throw e;
    }
  }
}

// A caller's WebSocket: collects every byte the board sends, and apart
// from them its text messages (resume tokens), each with how many bytes
// had come before it.
class Caller {
  constructor(url, options = {}) {
    this.bytes = Buffer.alloc(0);
    this.texts = [];
    this.opened = false;
    this.closed = null;
    this.error = null;
    this.socket = new WebSocket(url, { rejectUnauthorized: false, ...options });
    this.socket.on('open', () => { this.opened = true; });
    this.socket.on('message', (data, binary) => {
      if (binary) this.bytes = Buffer.concat([this.bytes, data]);
      else this.texts.push({ text: data.toString('utf8'), after: this.bytes.length });
    });
    this.socket.on('error', (error) => { this.error = error; });
    this.socket.on('close', (code) => { this.closed = { code }; });
  }

  text() { return this.bytes.toString('utf8'); }

  // Waits until what has arrived holds text; fails at once if the
  // connection closes without it.
  async waitFor(text, ms = DEADLINE) {
    await until(() => {
      if (this.text().includes(text)) return true;
      if (this.closed) throw new Error(`closed before ${JSON.stringify(text)} came; got ${JSON.stringify(this.text())}`);
      return false;
    }, JSON.stringify(text), ms);
  }

  async waitClosed(ms = DEADLINE) { return until(() => this.closed, 'the connection to close', ms); }

  send(bytes, options = {}) { this.socket.send(Buffer.from(bytes, 'latin1'), { binary: true, ...options }); }

  // A page coming back: /ws/resume, its token the first message.
  static back(host, token) {
    const caller = new Caller(host.url('ws', '/ws/resume'), { origin: host.origin });
    caller.socket.on('open', () => caller.socket.send(token));
    return caller;
  }
}

// A line between browsers and the board that a test can cut, as a network
// that fails: every connection through it is reset at once, without a
// WebSocket's closing.
class Line {
  static async start(port) {
    const line = new Line();
    line.sockets = new Set();
    line.server = net.createServer((inbound) => {
      const outbound = net.connect(port, '127.0.0.1');
      for (const socket of [inbound, outbound]) {
        line.sockets.add(socket);
        socket.on('close', () => line.sockets.delete(socket));
        socket.on('error', () => {});
      }
      inbound.pipe(outbound);
      outbound.pipe(inbound);
    });
    await new Promise((resolve) => line.server.listen(0, '127.0.0.1', resolve));
    line.port = line.server.address().port;
    return line;
  }

  url(pathname = '/') { return `http://127.0.0.1:${this.port}${pathname}`; }
  cut() { for (const socket of this.sockets) socket.resetAndDestroy(); }
  close() {
    this.cut();
    this.server.close();
  }
}

module.exports = { Board, Caller, Host, Line, until, DEADLINE, STATUS_TEXT, BUSY_TEXT, binDir, sourceDir };
