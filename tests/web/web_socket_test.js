// The web front as WebSocket callers on loopback see it: the page's files,
// who may open a session, bytes both ways, hang-ups, busy nodes, stopping,
// TLS, and pages coming back by their resume token.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const {
  Board, Caller, Host, until, STATUS_TEXT, BUSY_TEXT, binDir,
} = require('./support.js');

const DOWN = '\x1b[B';
// Each key moves the status line on; after Down and Space it shows the third.
const AFTER_TWO_KEYS = 'Enter stores your choice';
const STORED_BEFORE = 'Guest=0,1,1,0,0';
const STORED_AFTER_DOWN_SPACE = 'Guest=0,0,1,0,0';

// Runs body with a fresh board (prepared by prepare) and a host serving
// it, stopping both after.
async function withHost(extra, body, { modules, prepare, users } = {}) {
  const board = new Board();
  if (prepare) prepare(board);
  const options = users ? [...extra, '--users', board.file('users.ini')] : extra;
  const host = await Host.start(board, options, modules);
  try {
    await body(host, board);
  } finally {
    await host.stop();
    board.remove();
  }
}

function get(url) {
  return new Promise((resolve, reject) => {
    const client = url.startsWith('https:') ? https : http;
    const request = client.get(url, { rejectUnauthorized: false }, (response) => {
      let body = '';
      response.on('data', (data) => { body += data; });
      response.on('end', () => resolve({ status: response.statusCode, type: response.headers['content-type'], body }));
    });
    request.setTimeout(10000, () => request.destroy(new Error(`no answer from ${url}`)));
    request.on('error', reject);
  });
}

test('the page and its scripts are served from the installed page directory', async () => {
  await withHost([], async (host) => {
    const cases = [
      { path: '/', status: 200, type: /text\/html/, holds: '<script src="xterm.js">' },
      { path: '/xterm.js', status: 200, type: /javascript/, holds: 'Terminal' },
      { path: '/xterm.css', status: 200, type: /text\/css/, holds: '.xterm' },
      { path: '/caller.js', status: 200, type: /javascript/, holds: 'WebSocket' },
      { path: '/nothing-here', status: 404 },
    ];
    for (const c of cases) {
      const answer = await get(host.url('http', c.path));
      assert.equal(answer.status, c.status, c.path);
      if (c.type) assert.match(answer.type, c.type, c.path);
      if (c.holds) assert.ok(answer.body.includes(c.holds), `${c.path} holds ${c.holds}`);
    }
  });
});

function getBytes(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (response) => {
      const parts = [];
      response.on('data', (data) => parts.push(data));
      response.on('end', () => resolve({ status: response.statusCode, type: response.headers['content-type'], body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
}

// The PC's sixteen colours, as red, green, blue.
const PC_PALETTE = ['000000', '0000AA', '00AA00', '00AAAA', 'AA0000', 'AA00AA', 'AA5500', 'AAAAAA',
  '555555', '5555FF', '55FF55', '55FFFF', 'FF5555', 'FF55FF', 'FFFF55', 'FFFFFF'];

test('the page has the board\'s own icon, drawn in the PC palette', async () => {
  await withHost([], async (host) => {
    const page = await get(host.url('http', '/'));
    assert.match(page.body, /<link rel="icon" href="favicon.ico">/);
    const icon = await getBytes(host.url('http', '/favicon.ico'));
    assert.equal(icon.status, 200);
    assert.match(icon.type, /^image\/(x-icon|vnd\.microsoft\.icon)/);
    const ico = icon.body;
    assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1], 'an icon file');
    const count = ico.readUInt16LE(4);
    assert.ok(count >= 1);
    for (let i = 0; i < count; i += 1) {
      const entry = 6 + 16 * i;
      const size = ico[entry] || 256;
      const offset = ico.readUInt32LE(entry + 12);
      assert.equal(ico.readUInt16LE(entry + 6), 4, 'sixteen colours');
      assert.equal(ico.readUInt32LE(offset), 40, 'a bitmap');
      const palette = [];
      for (let c = 0; c < 16; c += 1) {
        const at = offset + 40 + 4 * c;
        palette.push([ico[at + 2], ico[at + 1], ico[at]].map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase());
      }
      assert.deepEqual(palette, PC_PALETTE, `picture ${size}x${size}`);
      const pixels = ico.subarray(offset + 40 + 64, offset + 40 + 64 + (size * size) / 2);
      const used = new Set([...pixels].flatMap((b) => [b >> 4, b & 15]));
      assert.ok(used.size >= 4, `picture ${size}x${size} is drawn, in ${used.size} colours`);
    }
  });
});

test('--web-root serves another page directory', async () => {
  const page = new Board();
  page.write('index.html', '<p>our own page</p>');
  try {
    await withHost(['--web-root', page.dir], async (host) => {
      const answer = await get(host.url('http', '/'));
      assert.equal(answer.body, '<p>our own page</p>');
      assert.equal((await get(host.url('http', '/caller.js'))).status, 404);
    });
  } finally {
    page.remove();
  }
});

test('a web front that cannot listen stops the board, saying why', async () => {
  await withHost([], async (host, board) => {
    const second = spawnSync(path.join(binDir, 'bbs-host'), ['--web', `127.0.0.1:${host.port}`,
      '--settings', board.dir, '--user', 'Guest', '--flags', '2', 'KELMO'], { timeout: 20000 });
    assert.equal(second.status, 2);
    assert.match(second.stderr.toString(), new RegExp(`web front cannot serve on 127\\.0\\.0\\.1:${host.port}\n`));
  });
});

// The HTTP status a refused WebSocket was answered with, or null.
function refusedWith(caller) {
  const found = /Unexpected server response: (\d+)/.exec(caller.error?.message ?? '');
  return found ? Number(found[1]) : null;
}

// Opens one WebSocket per case and checks who became a caller: the others
// are answered status and, when refused for their origin, logged.
async function checkCallers(host, board, cases) {
  let sessions = 0;
  for (const c of cases) {
    const options = {};
    if (c.origin) options.origin = c.origin;
    if (c.host) options.headers = { Host: c.host };
    const caller = new Caller(host.url('ws', c.path ?? '/ws'), options);
    if (c.welcome) {
      await caller.waitFor(STATUS_TEXT);
      caller.socket.close();
      sessions += 1;
    }
    await caller.waitClosed();
    assert.equal(caller.opened, c.welcome, c.name);
    assert.equal(caller.bytes.length > 0, c.welcome, c.name);
    if (c.welcome) continue;
    assert.equal(refusedWith(caller), c.status, c.name);
    if (c.status !== 403) continue;
    const line = `web caller refused: origin ${JSON.stringify(c.origin ?? '')} from 127.0.0.1:`;
    await until(() => board.log().includes(line), `${c.name}: ${line}`);
  }
  await until(() => (board.log().match(/node process ended/g) ?? []).length === sessions, 'the sessions to end');
  assert.equal((board.log().match(/connection from/g) ?? []).length, sessions);
}

test('only a WebSocket from a page under the board\'s names, on /ws, starts a session', async () => {
  await withHost([], async (host, board) => {
    const own = host.origin;
    const rebound = `http://evil.example:${host.port}`;
    await checkCallers(host, board, [
      { name: 'own origin', origin: own, welcome: true },
      { name: 'own origin, other case', origin: own.toUpperCase(), welcome: true },
      { name: 'own host over https (a TLS proxy in front)', origin: own.replace('http:', 'https:'), welcome: true },
      { name: 'localhost, another port (a proxy\'s)', origin: 'http://localhost:8443', welcome: true },
      { name: 'this machine\'s name', origin: `http://${os.hostname()}`, welcome: true },
      { name: 'another site', origin: 'http://evil.example', welcome: false, status: 403 },
      { name: 'a name resolving to the board', origin: rebound, host: rebound.slice(7), welcome: false, status: 403 },
      { name: 'no origin', origin: undefined, welcome: false, status: 403 },
      { name: 'opaque origin', origin: 'null', welcome: false, status: 403 },
      { name: 'another path', origin: own, path: '/other', welcome: false, status: 404 },
    ]);
    // The library's own words stay off standard error.
    assert.doesNotMatch(host.err, /^bbs-host: web front: |denied/im);
  });
});

test('--web-host names the board for browsers, behind a proxy too; its address needs no naming', async () => {
  await withHost(['--web-host', 'bbs.example.org', '--web-host', 'BBS.local'], async (host, board) => {
    await checkCallers(host, board, [
      { name: 'a proxy\'s page', origin: 'https://bbs.example.org', welcome: true },
      { name: 'the second name', origin: 'http://bbs.local:8080', welcome: true },
      { name: 'the page opened by its address', origin: host.origin, welcome: true },
      { name: 'the address, asked for under a name', origin: host.origin, host: `bbs.example.org:${host.port}`, welcome: false, status: 403 },
      { name: 'another address\'s page', origin: `http://127.0.0.2:${host.port}`, welcome: false, status: 403 },
      { name: 'the address, another port\'s page', origin: `http://127.0.0.1:${host.port + 1}`, welcome: false, status: 403 },
      { name: 'localhost, no longer a name', origin: 'http://localhost', welcome: false, status: 403 },
    ]);
  });
});

test('--proxy-from lets a trusted proxy name the browser\'s address', async () => {
  const cases = [
    { name: 'X-Forwarded-For', headers: { 'X-Forwarded-For': '198.51.100.7, 203.0.113.9' }, peer: '203.0.113.9' },
    { name: 'Forwarded', headers: { Forwarded: 'for="[2001:db8::1]:4711";proto=https' }, peer: '[2001:db8::1]:4711' },
  ];
  await withHost(['--proxy-from', '127.0.0.1'], async (host, board) => {
    for (const c of cases) {
      const caller = new Caller(host.url('ws', '/ws'), { origin: host.origin, headers: c.headers });
      await caller.waitFor(STATUS_TEXT);
      await until(() => board.log().includes(`web caller from ${c.peer}`), `${c.name}: ${c.peer} in the log`);
      caller.socket.close();
      await caller.waitClosed();
    }
  });
  // From an address not trusted, the header is not believed.
  await withHost([], async (host, board) => {
    const caller = new Caller(host.url('ws', '/ws'), { origin: host.origin, headers: cases[0].headers });
    await caller.waitFor(STATUS_TEXT);
    await until(() => board.log().includes('web caller from 127.0.0.1:'), 'the connection\'s own address');
    assert.ok(!board.log().includes('203.0.113.9'));
  });
});

test('--verbose lets the web library speak on standard error', async () => {
  await withHost(['--verbose'], async (host) => {
    await until(() => /^bbs-host: web front: /m.test(host.err), 'a line of the library');
  });
});

test('the web front logs where it serves and when it stops', async () => {
  const board = new Board();
  try {
    const host = await Host.start(board, []);
    assert.match(board.log(), new RegExp(`"Guest": web front on 127\\.0\\.0\\.1:${host.port}, plain HTTP\n`));
    await host.stop();
    assert.match(board.log(), /"Guest": web front stopped: SIGTERM\n/);
  } finally {
    board.remove();
  }
});

test('the bytes the node sends reach the browser unchanged', async () => {
  // The same first screen from a session on standard input, captured.
  const direct = new Board();
  spawnSync(path.join(binDir, 'bbs-host'), ['--settings', direct.dir, '--user', 'Guest', '--flags', '2',
    '--charset', 'cp437', '--capture', direct.file('capture.ans'), 'KELMO'], { stdio: 'ignore', timeout: 20000 });
  const captured = fs.readFileSync(direct.file('capture.ans'));
  direct.remove();
  const firstScreen = (bytes) => bytes.subarray(0, bytes.indexOf(STATUS_TEXT) + STATUS_TEXT.length);
  assert.ok(firstScreen(captured).length > 1000, 'the capture holds the first screen');

  await withHost(['--charset', 'cp437'], async (host) => {
    const caller = new Caller(host.url('ws', '/ws'), { origin: host.origin });
    await caller.waitFor(STATUS_TEXT);
    assert.ok(firstScreen(caller.bytes).equals(firstScreen(captured)));
  });
});

test('keys reach the node however the WebSocket splits them', async () => {
  const cases = [
    { name: 'one message', send: (c) => c.send(DOWN) },
    { name: 'a message per byte', send: (c) => { for (const b of DOWN) c.send(b); } },
    { name: 'one message in fragments', send: (c) => { c.send('\x1b', { fin: false }); c.send('[', { fin: false }); c.send('B'); } },
  ];
  for (const c of cases) {
    await withHost([], async (host, board) => {
      const caller = new Caller(host.url('ws', '/ws'), { origin: host.origin });
      await caller.waitFor(STATUS_TEXT);
      c.send(caller);
      caller.send(' ');
      caller.send('\r');
      // The session ends after the runner: the node closes, so does the WebSocket.
      const closed = await caller.waitClosed();
      assert.equal(closed.code, 1000, c.name);
      assert.equal(board.storedLine(), STORED_AFTER_DOWN_SPACE, c.name);
      // The runner's last screen (NEWS.ANS for the tagged item 3) came before the close.
      assert.ok(caller.text().includes('The message bases were packed on Sunday.'), c.name);
    });
  }
});

test('all the node sent before it hung up reaches the browser', async () => {
  // The runner alone for the stored choice: item 3 shows NEWS.ANS, made far
  // larger than the socket between node and front holds, so the node ends
  // with its socket full.
  const line = 'news '.repeat(15) + '\r\n';
  const news = line.repeat(Math.ceil((4 << 20) / line.length)) + 'last line of the news\r\n';
  await withHost([], async (host) => {
    const caller = new Caller(host.url('ws', '/ws'), { origin: host.origin });
    const closed = await caller.waitClosed();
    assert.equal(closed.code, 1000);
    assert.ok(caller.text().includes(news), `ends ${JSON.stringify(caller.text().slice(-60))}`);
  }, { modules: ['KELMORUN'], prepare: (board) => board.write('NEWS.ANS', news) });
});

test('a caller hanging up mid-screen stores nothing', async () => {
  const cases = [
    { name: 'closing the WebSocket', hang_up: (c) => c.socket.close() },
    { name: 'dropping the connection', hang_up: (c) => c.socket.terminate() },
  ];
  for (const c of cases) {
    await withHost([], async (host, board) => {
      const before = board.read('KELMO!.INI');
      const caller = new Caller(host.url('ws', '/ws'), { origin: host.origin });
      await caller.waitFor(STATUS_TEXT);
      caller.send(DOWN);
      caller.send(' ');
      await caller.waitFor(AFTER_TWO_KEYS);
      c.hang_up(caller);
      await until(() => /caller gone \(.*\), session ended/.test(board.log()), 'the node to see the hang-up');
      await until(() => /node process ended/.test(board.log()), 'the node to end');
      assert.equal(board.read('KELMO!.INI'), before, c.name);
      assert.equal(board.storedLine(), STORED_BEFORE, c.name);
    });
  }
});

test('a caller finding every node busy is told so and let go', async () => {
  await withHost(['--nodes', '1'], async (host, board) => {
    const first = new Caller(host.url('ws', '/ws'), { origin: host.origin });
    await first.waitFor(STATUS_TEXT);
    const second = new Caller(host.url('ws', '/ws'), { origin: host.origin });
    const closed = await second.waitClosed();
    assert.equal(second.text(), BUSY_TEXT);
    assert.equal(closed.code, 1000);
    assert.match(board.log(), /refused: all 1 nodes busy/);
    // The first caller's session goes on.
    first.send(DOWN);
    await first.waitFor('Space tags or untags an item');
  });
});

test('stopping the board, or losing the listener, closes the browsers\' sessions', async () => {
  const cases = [
    { name: 'SIGTERM to the listener', stop: (host) => host.process.kill('SIGTERM'), status: 0 },
    { name: 'the listener killed', stop: (host) => host.process.kill('SIGKILL'), status: null },
  ];
  for (const c of cases) {
    await withHost([], async (host, board) => {
      const caller = new Caller(host.url('ws', '/ws'), { origin: host.origin });
      await caller.waitFor(STATUS_TEXT);
      c.stop(host);
      await caller.waitClosed();
      const exit = await until(() => host.exit, 'the listener to end');
      assert.equal(exit.code, c.status, c.name);
      await until(() => /caller gone/.test(board.log()), 'the node to see the hang-up');
      assert.equal(board.storedLine(), STORED_BEFORE, c.name);
    });
  }
});

test('with a certificate the page and its WebSocket are served over TLS', async (t) => {
  const keys = new Board();
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-keyout', keys.file('key.pem'), '-out', keys.file('cert.pem')], { stdio: 'ignore', timeout: 20000 });
  } catch {
    keys.remove();
    t.skip('openssl cannot make a certificate here');
    return;
  }
  try {
    await withHost(['--tls-cert', keys.file('cert.pem'), '--tls-key', keys.file('key.pem')], async (host, board) => {
      const page = await get(host.url('https', '/'));
      assert.equal(page.status, 200);
      assert.ok(page.body.includes('xterm.js'));
      assert.match(board.log(), /web front on 127\.0\.0\.1:\d+, HTTPS\n/);
      for (const pathname of ['/', '/caller.js', '/ws']) {
        const plain = await get(host.url('http', pathname));
        assert.equal(plain.status, 400, `plain HTTP for ${pathname}`);
        assert.match(plain.body, /served over HTTPS: call it with https:\/\//, pathname);
      }
      const plainSocket = new Caller(host.url('ws', '/ws'), { origin: host.origin.replace('http:', 'https:') });
      await plainSocket.waitClosed();
      assert.equal(refusedWith(plainSocket), 400, 'a plain WebSocket on a TLS front');

      const plainOrigin = new Caller(host.url('wss', '/ws'), { origin: host.origin });
      await plainOrigin.waitClosed();
      assert.equal(plainOrigin.opened, false, 'an http:// origin is not a TLS page\'s own');

      const caller = new Caller(host.url('wss', '/ws'), { origin: host.origin.replace('http:', 'https:') });
      await caller.waitFor(STATUS_TEXT);
      caller.send(DOWN);
      await caller.waitFor('Space tags or untags an item');
    });
  } finally {
    keys.remove();
  }
});

test('with a users file a browser caller logs on in the page', async () => {
  await withHost([], async (host, board) => {
    const caller = new Caller(host.url('ws', '/ws'), { origin: host.origin });
    await caller.waitFor('Name: ');
    caller.send('Ann Smith\r');
    await caller.waitFor('Password: ');
    caller.send('secret pass\r');
    await caller.waitFor(STATUS_TEXT);
    assert.ok(!caller.text().includes('secret'), 'the password is echoed as stars');
    assert.match(board.log(), /caller "Ann Smith" logged on from 127\.0\.0\.1:/);
    assert.match(board.log(), /"Ann Smith": web caller from/);
  }, {
    prepare: (board) => {
      const added = spawnSync(path.join(binDir, 'bbs-host'),
        ['--add-user', 'Ann Smith', '--users', board.file('users.ini'), '--flags', '2'],
        { input: 'secret pass\n' });
      assert.equal(added.status, 0, String(added.stderr));
    },
    users: true,
  });
});

// With --resume the page is given a token first, before any screen; a
// WebSocket that presents it on /ws/resume after the line dropped is put
// back on its node, repainted, with a new token.  A token the board did
// not give, or one spent, is a fresh call; none of them is ever logged.
test('a page comes back to its node by its resume token, and by no other', async () => {
  const TOKEN = /^[0-9a-f]{32}$/;
  const TAGGED = 'Space tags or untags an item';
  // Room for the fresh calls, each kept too once its line is cut.
  await withHost(['--resume', '120', '--nodes', '8'], async (host, board) => {
    const first = new Caller(host.url('ws', '/ws'), { origin: host.origin });
    await first.waitFor(STATUS_TEXT);
    assert.equal(first.texts.length, 1);
    const [{ text: token, after }] = first.texts;
    assert.match(token, TOKEN);
    assert.equal(after, 0, 'the token comes before the screen');
    first.send(' ');
    await first.waitFor(TAGGED);
    first.socket.terminate();
    await until(() => board.log().includes('caller gone (line dropped), waiting 120 s'), 'the node to wait');

    const fresh = async (presented, what) => {
      const caller = Caller.back(host, presented);
      await caller.waitFor(STATUS_TEXT);
      assert.ok(!caller.text().includes(TAGGED), what);
      assert.match(caller.texts[0]?.text ?? '', TOKEN, what);
      assert.notEqual(caller.texts[0].text, presented, what);
      caller.socket.terminate();
      return caller;
    };
    const seen = [token];
    seen.push((await fresh('0123456789abcdef0123456789abcdef', 'a forged token')).texts[0].text);
    await fresh('not a token', 'a token of no token\'s form');
    assert.match(board.log(), /the page's resume token is held by no node; a new call/);

    const back = Caller.back(host, token);
    await back.waitFor(TAGGED);
    await until(() => board.log().includes('caller back after'), 'the node to take its caller');
    assert.match(board.log(), /caller's page handed back to node 1 by its resume token/);
    const renewed = back.texts[0]?.text;
    assert.match(renewed ?? '', TOKEN);
    assert.notEqual(renewed, token, 'a new token at each return');
    assert.equal(back.texts[0].after, 0);
    seen.push(renewed, (await fresh(token, 'the token spent')).texts[0].text);

    back.send('\r');  // stores item 1 tagged too; the runner, then the call's end
    assert.equal((await back.waitClosed()).code, 1000);
    assert.equal(board.storedLine(), 'Guest=1,1,1,0,0');
    assert.equal(board.log().match(/"Guest": stored /g)?.length, 1);
    for (const t of seen) {
      assert.ok(!board.log().includes(t), 'no token in the log');
      assert.ok(!host.err.includes(t), 'nor on standard error');
    }
  });
});

test('a page coming back sends its token first, as text', async () => {
  await withHost(['--resume', '120'], async (host, board) => {
    const binary = new Caller(host.url('ws', '/ws/resume'), { origin: host.origin });
    binary.socket.on('open', () => binary.send('0123456789abcdef0123456789abcdef'));
    await binary.waitClosed();
    assert.equal(binary.text(), '');
    assert.doesNotMatch(board.log(), /connection from/);
  });
});
