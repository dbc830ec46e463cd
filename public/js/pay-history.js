// The pay history panel of the home page: confirm an announced payment, list the signed-in user's
// confirmed payments (newest first) and clear them after a confirmation dialog.
//
// The live notification feed calls, for each payment message it receives:
//   TovarelPayHistory.showNotification(message)  // adds it to the list with a "Confirm" button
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
    for (const part of document.cookie.split(';')) {
      const at = part.indexOf('=');
      if (at > 0 && part.slice(0, at).trim() === 'csrf_token') {
        return decodeURIComponent(part.slice(at + 1).trim());
      }
    }
    return home.dataset.csrfToken || '';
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

  // Stores the payment of a notification under the signed-in user. Resolves to true when it is
  // stored; on a refusal shows why and resolves to false.
  async function confirm(message) {
    const amount = amountOf(message && message.Amount2dp);
    if (amount === null) {
      showStatus('This payment has no valid amount and cannot be confirmed.', 'error');
      return false;
    }
    const saved = await Staff.postJson(
        base + 'admin/confirm-payment',
        {amount2dp: amount, mobile: String(message.Mobile || '')},
        csrfToken());
    showStatus(saved.ok ? saved.body.message : saved.error, saved.ok ? 'success' : 'error');
    if (!saved.ok) return false;
    await refresh();
    return true;
  }

  // Adds a payment message to the notification list, newest on top, with a one-click "Confirm".
  function showNotification(message) {
    if (!feed) return null;
    const item = document.createElement('li');
    item.className = 'notice';
    const summary = document.createElement('div');
    summary.className = 'notice-text';
    const amount = document.createElement('strong');
    amount.className = 'notice-amount';
    const value = amountOf(message.Amount2dp);
    amount.textContent = value === null ? String(message.Amount2dp || '—') : moneyFormat.format(value);
    const from = document.createElement('span');
    from.className = 'muted';
    from.textContent = message.Mobile ? 'from ' + message.Mobile : 'from an unknown number';
    summary.append(amount, ' ', from);
    if (message.payload) {
      const note = document.createElement('span');
      note.className = 'notice-note';
      note.textContent = message.payload;
      summary.append(note);
    }
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'button';
    button.textContent = 'Confirm';
    button.disabled = value === null;
    button.addEventListener('click', async () => {
      button.disabled = true;
      button.textContent = 'Confirming…';
      if (await confirm(message)) {
        const done = document.createElement('span');
        done.className = 'notice-done';
        done.textContent = 'Confirmed';
        button.replaceWith(done);
      } else {
        button.disabled = false;
        button.textContent = 'Confirm';
      }
    });
    item.append(summary, button);
    feed.prepend(item);
    return item;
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

  window.TovarelPayHistory = {confirm, showNotification, refresh};
})();
