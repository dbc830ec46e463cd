// Live payments: keeps a WebSocket open to this site's "/ws" while the home page is shown and lists
// each payment message as it arrives, newest first, with its amount, the payer's mobile and the
// time it was received (through TovarelPayHistory.showNotification, which adds the "Confirm"
// button). After a drop it reconnects with a growing, jittered delay and shows the state it is in.
// Two closes are final and say why: the session ended (the page offers to sign in again), or a
// newer page of the same user took the live updates (the page offers to take them back, and never
// does so by itself, or two tabs would take them from each other for ever).
(function () {
  'use strict';

  const panel = document.getElementById('notifications');
  const feed = document.getElementById('notification-list');
  if (!panel || !feed || !window.TovarelPayHistory || !('WebSocket' in window)) return;
  const empty = document.getElementById('notification-empty');
  const dot = panel.querySelector('.status-dot');
  const state = document.getElementById('notification-state');
  const note = document.getElementById('notification-note');

  // Close codes the server sends with a reason of its own.
  const replacedByNewerPage = 4000;
  const sessionEnded = 4001;

  const firstDelayMs = 1000;
  const maxDelayMs = 30000;
  let delayMs = firstDelayMs;
  let retryTimer = null;
  let countdown = null;

  const timeFormat = new Intl.DateTimeFormat(undefined, {
    hour: '2-digit', minute: '2-digit', second: '2-digit',
  });

  function showState(text, live) {
    if (state) state.textContent = text;
    if (dot) {
      dot.classList.toggle('live', live);
      dot.title = text;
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

  function onSessionEnded() {
    showState('Signed out', false);
    const link = document.createElement('a');
    link.href = panel.dataset.signIn || '/';
    link.textContent = 'Sign in again';
    showNote('Your session has ended, so live payments have stopped.', link);
  }

  function onReplaced() {
    showState('Paused: live in another window', false);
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

  function onClose(event) {
    if (event.code === sessionEnded) {
      onSessionEnded();
    } else if (event.code === replacedByNewerPage) {
      onReplaced();
    } else {
      scheduleReconnect();
    }
  }

  function show(message) {
    const received = new Date();
    const item = window.TovarelPayHistory.showNotification(message);
    if (!item) return;
    const when = document.createElement('time');
    when.className = 'notice-time muted';
    when.dateTime = received.toISOString();
    when.textContent = 'received ' + timeFormat.format(received);
    (item.querySelector('.notice-text') || item).append(when);
    if (empty) empty.hidden = true;
  }

  function onMessage(event) {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (e) {
      return;  // not a payment message
    }
    if (message && typeof message === 'object') show(message);
  }

  // Full jitter over the upper half: reconnecting pages spread out instead of arriving together.
  function nextDelay() {
    const delay = delayMs / 2 + Math.random() * (delayMs / 2);
    delayMs = Math.min(delayMs * 2, maxDelayMs);
    return delay;
  }

  function scheduleReconnect() {
    if (retryTimer !== null) return;
    const delay = nextDelay();
    const at = Date.now() + delay;
    const tick = () => {
      const seconds = Math.max(1, Math.ceil((at - Date.now()) / 1000));
      showState('Disconnected. Reconnecting in ' + seconds + ' s…', false);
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
    showState('Connecting…', false);
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    let socket;
    try {
      socket = new WebSocket(scheme + '//' + location.host + '/ws');
    } catch (e) {
      scheduleReconnect();
      return;
    }
    socket.addEventListener('open', () => {
      delayMs = firstDelayMs;
      showState('Live: waiting for payments', true);
    });
    socket.addEventListener('message', onMessage);
    socket.addEventListener('close', onClose);
  }

  // Coming back online retries at once rather than at the end of a long delay.
  window.addEventListener('online', () => {
    if (retryTimer === null) return;
    clearTimeout(retryTimer);
    clearInterval(countdown);
    retryTimer = null;
    delayMs = firstDelayMs;
    connect();
  });

  connect();
})();
