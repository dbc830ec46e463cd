// The login log: the signed-in account's own sign-ins; a super administrator may pick any
// account (also through "?id=" in the page address).
(function () {
  "use strict";

  const page = document.getElementById("login-logs");
  if (!page) return;
  const base = page.dataset.basePath || "/";
  const ownId = page.dataset.userId || "";
  const isSuperAdmin = page.dataset.role === "SA";
  const rows = document.getElementById("login-log-rows");
  const empty = document.getElementById("login-log-empty");
  const message = document.getElementById("login-log-message");
  const accountField = document.getElementById("login-log-account-field");
  const account = document.getElementById("login-log-account");
  const zone = document.getElementById("login-log-zone");

  const timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  zone.textContent = "Times are shown in your time zone" + (timeZone ? " (" + timeZone + ")." : ".");

  function row(entry) {
    const tr = document.createElement("tr");
    const date = Staff.element("td");
    date.appendChild(Staff.localTime(entry.login_date));
    tr.appendChild(date);
    tr.appendChild(Staff.element("td", entry.login_as));
    tr.appendChild(Staff.element("td", entry.full_name));
    tr.appendChild(Staff.element("td", entry.email, "email"));
    tr.appendChild(Staff.element("td", entry.ip_address, "mono"));
    return tr;
  }

  async function load(id) {
    message.hidden = true;
    rows.replaceChildren();
    empty.hidden = false;
    if (!id) {
      empty.textContent = "No account selected.";
      return;
    }
    empty.textContent = "Loading sign-ins…";
    const result = await Staff.getJson(base + "admin/get-login-logs?id=" + encodeURIComponent(id));
    if (!result.ok) {
      empty.textContent = "";
      empty.hidden = true;
      Staff.showMessage(message, "The login log could not be loaded: " + result.error, "error");
      return;
    }
    const entries = (result.body && result.body.data) || [];
    rows.replaceChildren(...entries.map(row));
    Staff.labelCells(rows);
    empty.hidden = entries.length > 0;
    empty.textContent = "No sign-ins recorded for this account yet.";
  }

  async function chooseAccount(selected) {
    const result = await Staff.getJson(base + "admin/get-all-user");
    const users = (result.ok && result.body && result.body.data) || [];
    for (const user of users) {
      const name = [user.firstname, user.lastname].filter(Boolean).join(" ");
      const option = Staff.element("option", name ? name + " — " + user.email : user.email);
      option.value = user.id;
      account.appendChild(option);
    }
    if (!users.some((user) => user.id === selected)) {
      const option = Staff.element("option", selected === ownId ? "Your account" : selected);
      option.value = selected;
      account.prepend(option);
    }
    account.value = selected;
    accountField.hidden = false;
    account.addEventListener("change", () => {
      const url = new URL(window.location.href);
      url.searchParams.set("id", account.value);
      window.history.replaceState(null, "", url);
      load(account.value);
    });
  }

  if (isSuperAdmin) {
    const requested = new URLSearchParams(window.location.search).get("id");
    const selected = (requested || ownId).toLowerCase();
    chooseAccount(selected);
    load(selected);
  } else {
    document.getElementById("login-log-intro").textContent =
      "Your own sign-ins: when, as what and from which address.";
    load(ownId);
  }
})();
