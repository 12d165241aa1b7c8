// A caller's terminal in the browser: the board's bytes arrive over a
// WebSocket and are shown by xterm.js; keys go back as UTF-8.  A dropped
// line is called again by itself while the board keeps the call.
'use strict';

(() => {
  // The PC palette in xterm.js's ANSI order (yellow is the PC's brown).
  const pcTheme = {
    background: '#000000', foreground: '#AAAAAA', cursor: '#AAAAAA',
    black: '#000000', red: '#AA0000', green: '#00AA00', yellow: '#AA5500',
    blue: '#0000AA', magenta: '#AA00AA', cyan: '#00AAAA', white: '#AAAAAA',
    brightBlack: '#555555', brightRed: '#FF5555', brightGreen: '#55FF55',
    brightYellow: '#FFFF55', brightBlue: '#5555FF', brightMagenta: '#FF55FF',
    brightCyan: '#55FFFF', brightWhite: '#FFFFFF',
  };

  // Keys as the board's modules decode them: xterm.js sends End as ESC [ F,
  // and ESC O x for cursor keys while a program has asked for application mode.
  const keyRewrites = new Map([
    ['\x1b[F', '\x1b[K'],
    ['\x1bOF', '\x1b[K'],
    ['\x1bOH', '\x1b[H'],
    ['\x1bOA', '\x1b[A'],
    ['\x1bOB', '\x1b[B'],
    ['\x1bOC', '\x1b[C'],
    ['\x1bOD', '\x1b[D'],
  ]);

  const term = new Terminal({
    cols: 80,
    rows: 25,
    theme: pcTheme,
    drawBoldTextInBrightColors: true,
    customGlyphs: true,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    fontSize: 16,
    fontWeightBold: 'normal',  // bold is a colour on the PC, not a heavier font
    lineHeight: 1,
    letterSpacing: 0,
    scrollback: 0,
    screenReaderMode: true,
  });
  const closedNote = document.getElementById('closed');
  const callButton = document.getElementById('call');
  term.open(document.getElementById('terminal'));

  // With ?record in the address the page keeps every byte it has shown and
  // every byte keys made, for tests to read beside the terminal's rows.
  const recording = new URLSearchParams(location.search).has('record');
  const shown = [];
  const keyed = [];
  window.kelmoTerminal = term;
  window.kelmoShownBytes = () => shown.join('');
  window.kelmoKeyBytes = () => keyed.join('');

  // Characters of one key or paste in UTF-8, as the board reads a browser's
  // keys.
  const utf8 = new TextEncoder();
  function keyBytes(data) {
    return utf8.encode(keyRewrites.get(data) ?? data);
  }

  // On a board that keeps its callers for a while when their line drops,
  // each connection's first message is the session's resume token (text;
  // the screen comes as binary).  It is kept in this tab's sessionStorage
  // only: when the line drops the page calls again on /ws/resume, sends it
  // as its first message and is put back on its node.  A close by the board
  // (the call ended) drops it, and so does a connection that brings none.
  const tokenKey = 'kelmo-resume-token';
  const retryDelays = [250, 500, 1000, 2000, 4000];
  let retries = 0;
  function heldToken() {
    try { return sessionStorage.getItem(tokenKey); } catch { return null; }
  }
  function keepToken(token) {
    try {
      if (token) sessionStorage.setItem(tokenKey, token);
      else sessionStorage.removeItem(tokenKey);
    } catch { /* storage refused: the page calls afresh instead */ }
  }

  let socket = null;
  term.onData((data) => {
    const bytes = keyBytes(data);
    if (recording) keyed.push(String.fromCharCode.apply(null, bytes));
    if (socket && socket.readyState === WebSocket.OPEN && bytes.length > 0) socket.send(bytes);
  });

  function show(bytes) {
    term.write(bytes, () => {
      if (!recording) return;
      for (let at = 0; at < bytes.length; at += 8192)
        shown.push(String.fromCharCode.apply(null, bytes.subarray(at, at + 8192)));
    });
  }

  function call() {
    closedNote.hidden = true;
    term.focus();
    const token = heldToken();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(`${scheme}//${location.host}/ws${token ? '/resume' : ''}`);
    socket = ws;
    ws.binaryType = 'arraybuffer';
    let given = false;  // this connection brought a token
    let screen = false;  // and its screen has begun
    ws.onopen = () => { if (token) ws.send(token); };
    ws.onmessage = (event) => {
      if (typeof event.data === 'string') {
        keepToken(event.data);
        given = true;
        retries = 0;
        return;
      }
      if (!screen) {
        // A node back from a dropped line repaints the whole screen; a new
        // call starts on a clear one.
        screen = true;
        if (!given) keepToken(null);
        term.reset();
        shown.length = 0;
      }
      show(new Uint8Array(event.data));
    };
    ws.onclose = (event) => {
      if (socket === ws) socket = null;
      if (event.code === 1000) keepToken(null);  // the board ended the call
      if (heldToken() && retries < retryDelays.length) {
        setTimeout(call, retryDelays[retries]);
        retries += 1;
        return;
      }
      retries = 0;
      closedNote.hidden = false;
      callButton.focus();
    };
  }

  callButton.addEventListener('click', call);
  call();
})();
