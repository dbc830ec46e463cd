// The pay history panel of the home page: confirm an announced payment, list the signed-in user's
// confirmed payments (newest first) and clear them after a confirmation dialog. Announced payments
// not yet confirmed or dismissed are kept in the tab and shown again after a reload.
//
// The live notification feed calls, for each payment message it receives:
//   TovarelPayHistory.showNotification(message)  // lists it with "Confirm" and "Dismiss"
// or, to confirm one directly:
//   TovarelPayHistory.confirm(message)           // resolves to true once it is stored
// where message is {Mobile, Amount2dp, payload, Type} as the server sends it.
(function () {
  'use strict';

  const home = document.getElementById('home');
  if (!home || !window.Staff) return;
  const base = home.dataset.basePath || '/';

  const panel = {
    status: document.getElementById('pay-history-status'),
    table: document.getElementById('pay-history-table'),
    rows: document.getElementById('pay-history-rows'),
    empty: document.getElementById('pay-history-empty'),
    refresh: document.getElementById('pay-history-refresh'),
    clear: document.getElementById('pay-history-clear'),
    dialog: document.getElementById('pay-history-dialog'),
  };
  const feed = document.getElementById('notification-list');

  const moneyFormat = new Intl.NumberFormat(undefined, {
    minimumFractionDigits: 2,
    maximumFractionDigits: 20,
  });

  // The CSRF token: the cookie's, which the server compares with the "X-CSRF-Token" header; the
  // page's copy when the cookie cannot be read.
  function csrfToken() {
    return Staff.cookie('csrf_token') || home.dataset.csrfToken || '';
  }

  function showStatus(text, kind) {
    if (panel.status) Staff.showMessage(panel.status, text, kind);
  }

  // An amount as announced ("12.50"): a plain decimal number, or nothing.
  function amountOf(text) {
    const trimmed = String(text === undefined || text === null ? '' : text).trim();
    if (!/^-?\d+(\.\d+)?$/.test(trimmed)) return null;
    const amount = Number(trimmed);
    return Number.isFinite(amount) ? amount : null;
  }

  // Milliseconds since the epoch of an RFC 3339 time (fractions beyond milliseconds dropped).
  function timeOf(date) {
    if (!date || !date.Valid) return NaN;
    return Date.parse(String(date.Time).replace(/(\.\d{3})\d+/, '$1'));
  }

  function render(histories) {
    const items = Array.isArray(histories) ? histories.slice() : [];
    // Newest first; rows without a date keep the server's order, after the dated ones.
    items.sort((a, b) => {
      const ta = timeOf(a.date_created);
      const tb = timeOf(b.date_created);
      if (Number.isNaN(ta) || Number.isNaN(tb)) return Number.isNaN(ta) - Number.isNaN(tb);
      return tb - ta;
    });
    const rows = items.map((item) => {
      const tr = document.createElement('tr');
      const date = document.createElement('td');
      date.append(Staff.localTime(item.date_created && item.date_created.Valid ?
                                      item.date_created.Time : ''));
      tr.append(
          Staff.element('td', moneyFormat.format(item.amount), 'num'),
          Staff.element('td', item.payer_mobile || '—'),
          date,
      );
      return tr;
    });
    panel.rows.replaceChildren(...rows);
    Staff.labelCells(panel.rows);
    panel.table.hidden = rows.length === 0;
    panel.empty.hidden = rows.length !== 0;
    panel.clear.disabled = rows.length === 0;
  }

  async function refresh() {
    const listed = await Staff.getJson(base + 'admin/get-pay-histories');
    if (listed.ok) {
      render(listed.body);
    } else {
      showStatus(listed.error, 'error');
    }
  }

  // Stores the payment of a notification under the signed-in user; resolves to Staff's result
  // ({ok, status, body, error}). A reply of 401 means the session has ended: the page is told with
  // the event "tovarel:session-ended".
  async function save(message) {
    const amount = amountOf(message && message.Amount2dp);
    if (amount === null) {
      return {ok: false, status: 0, error: 'This payment has no valid amount and cannot be confirmed.'};
    }
    const saved = await Staff.postJson(
        base + 'admin/confirm-payment',
        {amount2dp: amount, mobile: String(message.Mobile || '')},
        csrfToken());
    if (saved.status === 401) document.dispatchEvent(new CustomEvent('tovarel:session-ended'));
    if (saved.ok) {
      showStatus(saved.body.message, 'success');
      await refresh();
    }
    return saved;
  }

  // Confirms a payment without a notification in the list; resolves to true once it is stored.
  async function confirm(message) {
    const saved = await save(message);
    if (!saved.ok) showStatus(saved.error, 'error');
    return saved.ok;
  }

  // Payments announced but not yet confirmed or dismissed stay in this tab (sessionStorage) for
  // the signed-in account, so that a reload does not lose them.
  const unconfirmed = {
    key: home.dataset.userId ? 'tovarel.unconfirmed.' + home.dataset.userId : '',
    read() {
      if (!this.key) return [];
      try {
        const entries = JSON.parse(window.sessionStorage.getItem(this.key) || '[]');
        return Array.isArray(entries) ? entries : [];
      } catch (e) {
        return [];
      }
    },
    write(entries) {
      if (!this.key) return;
      try {
        window.sessionStorage.setItem(this.key, JSON.stringify(entries));
      } catch (e) {
        // storage full or switched off: the list lives as long as the page
      }
    },
    add(entry) {
      this.write([...this.read(), entry]);
    },
    remove(id) {
      this.write(this.read().filter((entry) => entry.id !== id));
    },
  };

  let lastId = 0;
  function newId() {
    return Date.now().toString(36) + '-' + (++lastId) + '-' + Math.random().toString(36).slice(2);
  }

  const timeFormat = new Intl.DateTimeFormat(undefined, {
    hour: '2-digit', minute: '2-digit', second: '2-digit',
  });

  // "1,500.00 from 0712345678": how the page and a screen reader name a payment.
  function describe(message) {
    const value = amountOf(message.Amount2dp);
    const amount = value === null ? String(message.Amount2dp || '—') : moneyFormat.format(value);
    return {amount, from: message.Mobile ? 'from ' + message.Mobile : 'from an unknown number'};
  }

  // Adds a payment message to the notification list, newest on top, with a one-click "Confirm"
  // and a "Dismiss". options.received: when it arrived (now by default); options.id: the id of a
  // payment kept in the tab, shown again after a reload. Returns the list item.
  function showNotification(message, options = {}) {
    if (!feed) return null;
    const received = options.received || new Date();
    let id = options.id;
    if (!id) {
      id = newId();
      unconfirmed.add({id, message, received: received.toISOString()});
    }
    const {amount: amountText, from: fromText} = describe(message);
    const name = amountText + ' ' + fromText;

    const item = document.createElement('li');
    item.className = 'notice';
    item.tabIndex = -1;
    const summary = document.createElement('div');
    summary.className = 'notice-text';
    const amount = Staff.element('strong', amountText, 'notice-amount');
    summary.append(amount, ' ', Staff.element('span', fromText, 'muted'));
    if (message.payload) summary.append(Staff.element('span', message.payload, 'notice-note'));
    const when = Staff.element('time', 'received ' + timeFormat.format(received), 'notice-time muted');
    when.dateTime = received.toISOString();
    summary.append(when);
    const problem = Staff.element('p', null, 'notice-error');
    problem.id = 'notice-error-' + id;
    problem.setAttribute('role', 'alert');
    problem.hidden = true;
    summary.append(problem);

    const actions = Staff.element('div', null, 'notice-actions');
    const button = Staff.element('button', 'Confirm', 'button');
    button.type = 'button';
    button.setAttribute('aria-label', 'Confirm ' + name);
    button.disabled = amountOf(message.Amount2dp) === null;
    const dismiss = Staff.element('button', 'Dismiss', 'button button-ghost');
    dismiss.type = 'button';
    dismiss.setAttribute('aria-label', 'Dismiss ' + name);
    actions.append(button, dismiss);

    function showProblem(text) {
      problem.textContent = text;
      problem.hidden = !text;
      if (text) {
        button.setAttribute('aria-describedby', problem.id);
      } else {
        button.removeAttribute('aria-describedby');
      }
    }

    button.addEventListener('click', async () => {
      const keepFocus = document.activeElement === button;
      showProblem('');
      button.disabled = true;
      dismiss.disabled = true;
      button.textContent = 'Confirming…';
      const saved = await save(message);
      if (saved.ok) {
        unconfirmed.remove(id);
        actions.replaceWith(Staff.element('span', 'Confirmed', 'notice-done'));
        item.setAttribute('aria-label', 'Confirmed ' + name);
        if (keepFocus) item.focus();
        return;
      }
      button.disabled = false;
      dismiss.disabled = false;
      button.textContent = 'Confirm';
      showProblem('Not confirmed: ' + saved.error);
    });
    dismiss.addEventListener('click', () => {
      const next = item.nextElementSibling || item.previousElementSibling;
      unconfirmed.remove(id);
      item.remove();
      (next || document.getElementById('notifications-title'))?.focus();
    });
    if (button.disabled) showProblem('This payment has no valid amount and cannot be confirmed.');
    item.append(summary, actions);
    feed.prepend(item);
    return item;
  }

  // The payments kept in this tab, oldest first so that the newest ends on top.
  function showKept() {
    for (const entry of unconfirmed.read()) {
      const received = new Date(entry.received);
      showNotification(entry.message || {}, {
        id: entry.id,
        received: Number.isNaN(received.getTime()) ? new Date() : received,
      });
    }
  }

  async function clearHistory() {
    const cleared = await Staff.deleteJson(base + 'admin/delete-all-histories', csrfToken());
    showStatus(cleared.ok ? cleared.body.message : cleared.error, cleared.ok ? 'success' : 'error');
    await refresh();
  }

  if (panel.rows) {
    panel.refresh.addEventListener('click', () => {
      showStatus('');
      refresh();
    });
    panel.clear.addEventListener('click', () => {
      panel.dialog.returnValue = '';
      panel.dialog.showModal();
    });
    panel.dialog.addEventListener('close', () => {
      if (panel.dialog.returnValue === 'clear') clearHistory();
    });
    refresh();
  }
  showKept();

  window.TovarelPayHistory = {confirm, showNotification, refresh};
})();
