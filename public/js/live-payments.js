// Live payments: keeps a WebSocket open to this site's "/ws" while the home page is shown and lists
// each payment message as it arrives, newest first (through TovarelPayHistory.showNotification,
// which adds "Confirm" and "Dismiss"). After a drop it reconnects with a growing, jittered delay
// and shows the state it is in; a screen reader hears the state when it changes, not each second
// of the countdown.
//
// Three ends are final and say why. The session ended: the server closes with 4001, or refuses
// the handshake (after a restart, sessions are gone), which a page cannot tell from a network
// failure, so a connection that fails before opening asks the server whether the session still
// stands; the page then offers to sign in again and stops retrying. A newer page of the same user
// took the live updates (4000): the page offers to take them back, and never does so by itself,
// or two tabs would take them from each other for ever. A server that stops closes with 1001
// ("going away"), which is not final: the page reconnects like after any other drop.
//
// No payment is lost to a drop: every message carries its number ("seq"), and the page keeps the
// last one it saw in the tab. Each reconnect (and "Use here") asks for what came after it
// ("/ws?since=N"), which the server sends first, in order; the very first connection asks for
// numbers only ("/ws?seq=1") and learns its position from a "replay-start". When the server no
// longer holds everything after N, a "replay-gap" comes first, and the page says that some
// payments may be missing and points to the pay history.
(function () {
  'use strict';

  const panel = document.getElementById('notifications');
  const feed = document.getElementById('notification-list');
  if (!panel || !feed || !window.TovarelPayHistory || !window.Staff || !('WebSocket' in window)) {
    return;
  }
  const home = document.getElementById('home');
  const base = (home && home.dataset.basePath) || '/';
  const dot = panel.querySelector('.status-dot');
  const state = document.getElementById('notification-state');
  const note = document.getElementById('notification-note');
  const announcer = document.getElementById('notification-announcer');

  // Close codes the server sends with a reason of its own.
  const replacedByNewerPage = 4000;
  const sessionEnded = 4001;

  const firstDelayMs = 1000;
  const maxDelayMs = 30000;
  let delayMs = firstDelayMs;
  let retryTimer = null;
  let countdown = null;
  let socket = null;
  let ended = false;
  let spokenState = '';

  // The number of the last message this tab has seen, kept across reloads for the signed-in
  // account.
  const position = {
    key: home && home.dataset.userId ? 'tovarel.live-position.' + home.dataset.userId : '',
    get() {
      try {
        const text = this.key ? window.sessionStorage.getItem(this.key) : null;
        return text && /^[0-9]+$/.test(text) ? text : null;
      } catch (e) {
        return null;
      }
    },
    set(seq) {
      if (!this.key || !Number.isSafeInteger(seq) || seq < 0) return;
      try {
        window.sessionStorage.setItem(this.key, String(seq));
      } catch (e) {
        // storage full or refused: the next reconnect asks from the start
      }
    },
  };

  function announce(text) {
    if (!announcer) return;
    // A repeated text is not read again unless the region changes first.
    announcer.textContent = '';
    window.setTimeout(() => {
      announcer.textContent = text;
    }, 50);
  }

  // shown: the visible text; spoken: what a screen reader hears, once per change of state.
  function showState(shown, live, spoken) {
    if (state) state.textContent = shown;
    if (dot) dot.classList.toggle('live', live);
    if (spoken && spoken !== spokenState) {
      spokenState = spoken;
      announce(spoken);
    }
  }

  // A final state: a sentence and one way on, a link or a button.
  function showNote(text, action) {
    if (!note) return;
    note.replaceChildren(document.createTextNode(text + ' '), action);
    note.hidden = false;
  }

  function hideNote() {
    if (note) note.hidden = true;
  }

  // Payments announced while the page was away that the server no longer holds.
  function onGap() {
    const link = document.createElement('a');
    link.href = '#pay-history';
    link.textContent = 'Check the pay history';
    showNote('Some payments may be missing here: they came while this page was disconnected.',
        link);
    announce('Some payments may be missing: they came while this page was disconnected.');
  }

  function stopRetrying() {
    clearTimeout(retryTimer);
    clearInterval(countdown);
    retryTimer = null;
  }

  function onSessionEnded() {
    if (ended) return;
    ended = true;
    stopRetrying();
    if (socket && socket.readyState <= WebSocket.OPEN) socket.close();
    showState('Signed out', false, 'Your session has ended. Live payments have stopped.');
    const link = document.createElement('a');
    link.href = panel.dataset.signIn || '/';
    link.textContent = 'Sign in again';
    showNote('Your session has ended, so live payments have stopped.', link);
  }

  function onReplaced() {
    showState('Paused: live in another window', false,
        'Live payments paused: they moved to another window.');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'button button-ghost';
    button.textContent = 'Use here';
    button.addEventListener('click', () => {
      hideNote();
      delayMs = firstDelayMs;
      connect();
    });
    showNote('Live payments moved to another window or device.', button);
  }

  // Whether the server still knows this page's session: a script's request without one is
  // answered 401. An unreachable server says nothing either way.
  async function sessionGone() {
    const answer = await Staff.getJson(base + 'admin/get-pay-histories');
    return answer.status === 401;
  }

  async function onClose(event, opened) {
    socket = null;
    if (ended) return;
    if (event.code === sessionEnded) {
      onSessionEnded();
    } else if (event.code === replacedByNewerPage) {
      onReplaced();
    } else if (!opened && await sessionGone()) {
      onSessionEnded();
    } else {
      scheduleReconnect();
    }
  }

  function onMessage(event) {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (e) {
      return;  // not a payment message
    }
    if (!message || typeof message !== 'object') return;
    if (Number.isSafeInteger(message.seq)) position.set(message.seq);
    if (message.Type === 'replay-start') return;
    if (message.Type === 'replay-gap') {
      onGap();
      return;
    }
    delete message.seq;
    const item = window.TovarelPayHistory.showNotification(message);
    const amount = item && item.querySelector('.notice-amount');
    if (amount) announce('New payment: ' + amount.textContent + ' ' + (message.Mobile ?
        'from ' + message.Mobile : 'from an unknown number'));
  }

  // Full jitter over the upper half: reconnecting pages spread out instead of arriving together.
  function nextDelay() {
    const delay = delayMs / 2 + Math.random() * (delayMs / 2);
    delayMs = Math.min(delayMs * 2, maxDelayMs);
    return delay;
  }

  function scheduleReconnect() {
    if (retryTimer !== null || ended) return;
    const delay = nextDelay();
    const at = Date.now() + delay;
    const tick = () => {
      const seconds = Math.max(1, Math.ceil((at - Date.now()) / 1000));
      showState('Disconnected. Reconnecting in ' + seconds + ' s…', false,
          'Live payments disconnected. Reconnecting.');
    };
    tick();
    countdown = setInterval(tick, 1000);
    retryTimer = setTimeout(() => {
      clearInterval(countdown);
      retryTimer = null;
      connect();
    }, delay);
  }

  function connect() {
    if (ended) return;
    showState('Connecting…', false);
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    let opened = false;
    try {
      const since = position.get();
      socket = new WebSocket(scheme + '//' + location.host + '/ws' +
          (since === null ? '?seq=1' : '?since=' + since));
    } catch (e) {
      scheduleReconnect();
      return;
    }
    socket.addEventListener('open', () => {
      opened = true;
      delayMs = firstDelayMs;
      showState('Live: waiting for payments', true, 'Live payments connected.');
    });
    socket.addEventListener('message', onMessage);
    socket.addEventListener('close', (event) => onClose(event, opened));
  }

  // Coming back online retries at once rather than at the end of a long delay.
  window.addEventListener('online', () => {
    if (retryTimer === null) return;
    stopRetrying();
    delayMs = firstDelayMs;
    connect();
  });
  // A refusal of the session elsewhere on the page (a confirmation answered 401).
  document.addEventListener('tovarel:session-ended', onSessionEnded);

  connect();
})();
