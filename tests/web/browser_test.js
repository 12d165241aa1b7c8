// A caller in a real browser: headless chromium opens the board's page,
// waits for the choice screen, moves the bar and untags an item, stores,
// and sees the session close.  The terminal's rows are checked against
// libvterm's rendering of the very bytes the page showed, and a picture of
// the choice screen is written for the README.  A caller in a door, and
// one whose line is cut and whose page calls again by itself.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const {
  Board, Host, Line, until, DEADLINE, STATUS_TEXT, binDir,
} = require('./support.js');

const screenshotFile = process.env.KELMO_SCREENSHOT || path.join(binDir, '..', 'web-caller.png');

function chromiumPath() {
  if (process.env.KELMO_CHROMIUM) return process.env.KELMO_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium: set KELMO_CHROMIUM or put it on PATH');
}

async function launch(profile) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: chromiumPath(), ignoreDefaultArgs: true, args, pipe: true, timeout: DEADLINE,
  });
}

// The terminal's rows as the page has them: text, and colours as palette
// indexes (-1 the default; bold shows 0 to 7 bright, as drawn), with the
// bytes shown so far, in one go so the two agree.
function pageScreen() {
  const term = window.kelmoTerminal;
  const buffer = term.buffer.active;
  const rows = [];
  for (let y = 0; y < term.rows; y += 1) {
    const line = buffer.getLine(buffer.viewportY + y);
    const fg = [];
    const bg = [];
    for (let x = 0; x < term.cols; x += 1) {
      const cell = line.getCell(x);
      let colour = cell.isFgDefault() ? -1 : cell.getFgColor();
      if (cell.isBold() && colour >= 0 && colour < 8) colour += 8;
      fg.push(colour);
      bg.push(cell.isBgDefault() ? -1 : cell.getBgColor());
    }
    rows.push({ text: line.translateToString(true), fg, bg });
  }
  return { rows, bytes: window.kelmoShownBytes() };
}

// libvterm's rows for the same bytes.
function vtermRows(bytes) {
  const out = execFileSync(path.join(binDir, 'vterm_rows'), { input: Buffer.from(bytes, 'latin1'), timeout: DEADLINE });
  return JSON.parse(out.toString('utf8')).rows;
}

async function checkAgainstVterm(page, when) {
  const screen = await page.evaluate(pageScreen);
  const expected = vtermRows(screen.bytes);
  assert.equal(screen.rows.length, 25);
  for (let row = 0; row < 25; row += 1)
    assert.deepEqual(screen.rows[row], expected[row], `${when}: row ${row + 1}`);
  return screen.rows;
}

// What a screen reader is given holds text (it follows the screen a little later).
function accessibleTextHolds(text) {
  return (document.querySelector('.xterm-accessibility-tree')?.textContent ?? '').includes(text);
}

// Characters typed as a keyboard of another layout types them (puppeteer's
// own typing leaves out what its layout lacks).
async function typeCharacters(cdp, text) {
  for (const character of text) {
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: character, text: character });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: character });
  }
}

// The sample board's places (1-based): item 2's mark and text on row 11.
const ITEM2 = { row: 11, mark: 20, text: 24 };

test('a caller in a browser uses the choice screen', async () => {
  const board = new Board();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kelmo-chromium-'));
  const host = await Host.start(board);
  const browser = await launch(profile);
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(DEADLINE);
    await page.setViewport({ width: 900, height: 620 });
    const failed = [];
    page.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`); });
    await page.goto(host.url('http', '/?record'));

    // The choice screen, read through the terminal's screen-reader text.
    await page.waitForFunction(accessibleTextHolds, {}, STATUS_TEXT);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
    // Item 2 under the bar (colour 15) with its mark hidden (black on black).
    await page.waitForFunction((at) => {
      const line = window.kelmoTerminal.buffer.active.getLine(at.row - 1);
      const mark = line.getCell(at.mark - 1);
      const text = line.getCell(at.text - 1);
      return mark.getFgColor() === 0 && text.isBold() && text.getFgColor() === 7;
    }, {}, ITEM2);
    assert.deepEqual(failed, [], 'everything the page asks for is there');
    const rows = await checkAgainstVterm(page, 'choice screen');
    assert.ok(rows.some((r) => r.text.includes('Tip of the day')));

    // The PC palette, bold drawn bright, as the browser paints it.
    const colours = [
      { text: 'Tip of the day', css: 'rgb(255, 255, 255)' },  // 15, the bar
      { text: 'Board news', css: 'rgb(170, 170, 170)' },      // 7, not under the bar
    ];
    for (const c of colours) {
      const css = await page.evaluate((text) => {
        const span = [...document.querySelectorAll('.xterm-rows span')].find((s) => s.textContent.includes(text));
        return span ? getComputedStyle(span).color : 'no span';
      }, c.text);
      assert.equal(css, c.css, c.text);
    }
    const terminal = await page.$('#terminal');
    fs.mkdirSync(path.dirname(screenshotFile), { recursive: true });
    await terminal.screenshot({ path: screenshotFile });

    // Enter stores; the runner shows the news, the node hangs up.
    await page.keyboard.press('Enter');
    await page.waitForSelector('#closed:not([hidden])');
    assert.equal(await page.$eval('#closed p', (p) => p.textContent), 'Connection closed.');
    await checkAgainstVterm(page, 'after the session');
    await page.waitForFunction(accessibleTextHolds, {}, 'The message bases were packed on Sunday.');
    assert.equal(board.storedLine(), 'Guest=0,0,1,0,0');
    assert.match(board.log(), /connection from 127\.0\.0\.1:\d+/);

    // Keys become the bytes the modules decode, in either cursor-key mode.
    const keys = [
      ['ArrowUp', '\x1b[A'], ['ArrowDown', '\x1b[B'], ['ArrowRight', '\x1b[C'],
      ['ArrowLeft', '\x1b[D'], ['Home', '\x1b[H'], ['End', '\x1b[K'], ['Enter', '\r'],
      ['Escape', '\x1b'], ['Space', ' '], ['KeyA', 'a'],
    ];
    for (const mode of ['\x1b[?1l', '\x1b[?1h']) {
      await page.evaluate((m) => new Promise((resolve) => window.kelmoTerminal.write(m, resolve)), mode);
      await page.evaluate(() => window.kelmoTerminal.focus());
      for (const [key, bytes] of keys) {
        const before = (await page.evaluate(() => window.kelmoKeyBytes())).length;
        await page.keyboard.press(key);
        const sent = (await page.evaluate(() => window.kelmoKeyBytes())).slice(before);
        assert.equal(sent, bytes, `${key} with ${JSON.stringify(mode)}`);
      }
    }
    // Keys of other layouts go as UTF-8, whatever their code point.
    const cdp = await page.createCDPSession();
    const typed = [['é', '\xc3\xa9'], ['€', '\xe2\x82\xac'], ['☺', '\xe2\x98\xba'], ['b', 'b']];
    for (const [character, bytes] of typed) {
      const before = (await page.evaluate(() => window.kelmoKeyBytes())).length;
      await typeCharacters(cdp, character);
      assert.equal((await page.evaluate(() => window.kelmoKeyBytes())).slice(before), bytes, character);
    }

    // Calling again starts a new session.
    await page.click('#call');
    await page.waitForFunction(() => document.querySelector('#closed').hidden);
    await page.waitForFunction(accessibleTextHolds, {}, STATUS_TEXT);
  } finally {
    await browser.close();
    await host.stop();
    board.remove();
    fs.rmSync(profile, { recursive: true, force: true });
  }
});

test('a caller in a browser uses a door of the board on a pty', async () => {
  const board = new Board();
  board.write('KELMO!.INI', 'Guest=0,0,0,1,1\n');  // item 4 runs the sample door
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kelmo-chromium-'));
  const host = await Host.start(board, [], ['KELMORUN']);
  const browser = await launch(profile);
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(DEADLINE);
    await page.goto(host.url('http', '/?record'));
    // The door's PC bytes reach the browser as UTF-8.
    await page.waitForFunction(accessibleTextHolds, {}, '\u2550\u2550 The one-liners wall \u2550\u2550');
    await page.waitForFunction(accessibleTextHolds, {}, 'Hello Guest, you have 10 minutes left.');
    await page.waitForFunction(accessibleTextHolds, {}, 'Your line');
    // The browser's UTF-8 reaches the PC door in its own set: a character
    // the set lacks as '?', said once in the log.
    await typeCharacters(await page.createCDPSession(), 'from the web, café ☺');
    await page.waitForFunction(accessibleTextHolds, {}, 'from the web, café ?');  // its echo
    await page.keyboard.press('Enter');
    await page.waitForFunction(accessibleTextHolds, {}, 'Press any key');
    await page.keyboard.press('KeyX');
    await page.waitForSelector('#closed:not([hidden])');
    await checkAgainstVterm(page, 'after the door');
    await page.waitForFunction(accessibleTextHolds, {}, 'Thanks for calling. Goodbye!');
    assert.match(board.read('ONELINERS.TXT'), /\nGuest: from the web, caf\x82 \?\n/);
    assert.equal(board.log().match(/door "oneliners": keys the PC character set lacks/g)?.length, 1);
    assert.match(board.log(), /door "oneliners" started: pty 80x25/);
    assert.match(board.log(), /door "oneliners" ended \(by itself\): exit status 0/);
  } finally {
    await browser.close();
    await host.stop();
    board.remove();
    fs.rmSync(profile, { recursive: true, force: true });
  }
});

const TOKEN_KEY = 'kelmo-resume-token';
const heldToken = (key) => sessionStorage.getItem(key);

// A browser caller whose line drops (cut between the browser and the
// board, as a network that fails): the page calls again by itself with the
// token in the tab's sessionStorage and is back on the same screen, mid-
// choice, repainted from the node's copy.  A token that matches nothing
// gives a fresh call; the call's end drops the token and the page stays
// closed.  No token is ever in the log or the page's address.
test('a browser caller whose line drops comes back to the same screen', async () => {
  const board = new Board();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kelmo-chromium-'));
  const host = await Host.start(board, ['--resume', '120']);
  const line = await Line.start(host.port);
  const browser = await launch(profile);
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(DEADLINE);
    await page.goto(line.url('/?record'));
    await page.waitForFunction(accessibleTextHolds, {}, STATUS_TEXT);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
    await page.waitForFunction(accessibleTextHolds, {}, 'Enter stores your choice');
    const first = await page.evaluate(heldToken, TOKEN_KEY);
    assert.match(first ?? '', /^[0-9a-f]{32}$/);

    line.cut();
    // Back on the node, whether or not it had seen the line drop yet.
    await until(() => /caller back (after \d+ s|on another line)/.test(board.log()), 'the page to come back');
    const back = await page.waitForFunction((key, old) => {
      const now = sessionStorage.getItem(key);
      return now && now !== old && now;
    }, {}, TOKEN_KEY, first).then((h) => h.jsonValue());
    await page.waitForFunction(accessibleTextHolds, {}, 'Enter stores your choice');
    assert.ok(await page.$eval('#closed', (note) => note.hidden), 'no closed note while it came back');
    // The repaint alone is on the screen, and is the choice screen as it was.
    const rows = await checkAgainstVterm(page, 'back on the node');
    assert.ok(rows.some((r) => r.text.includes('Tip of the day')));
    await page.waitForFunction((at) => {
      const row = window.kelmoTerminal.buffer.active.getLine(at.row - 1);
      return row.getCell(at.mark - 1).getFgColor() === 0;  // item 2's mark still hidden
    }, {}, ITEM2);
    assert.equal(board.log().match(/session started/g)?.length, 1);

    // A forged token: a fresh call, the node above still waiting.
    const forged = '0123456789abcdef0123456789abcdef';
    await page.evaluate((key, token) => sessionStorage.setItem(key, token), TOKEN_KEY, forged);
    line.cut();
    await until(() => board.log().includes('resume token is held by no node'), 'a fresh call');
    await until(() => board.log().match(/session started/g)?.length === 2, 'a second session');
    const fresh = await page.waitForFunction((key, old) => {
      const now = sessionStorage.getItem(key);
      return now && now !== old && now;
    }, {}, TOKEN_KEY, forged).then((h) => h.jsonValue());

    // The call's end: the token dropped, the page closed and no call again.
    await page.waitForFunction(accessibleTextHolds, {}, STATUS_TEXT);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#closed:not([hidden])');
    assert.equal(await page.evaluate(heldToken, TOKEN_KEY), null);
    assert.equal(board.log().match(/connection from/g)?.length, 3);
    for (const token of [first, back, fresh]) {
      assert.ok(!board.log().includes(token), 'no token in the log');
      assert.ok(!host.err.includes(token), 'nor on standard error');
    }
    assert.equal(new URL(page.url()).search, '?record');
  } finally {
    await browser.close();
    line.close();
    await host.stop();
    board.remove();
    fs.rmSync(profile, { recursive: true, force: true });
  }
});
