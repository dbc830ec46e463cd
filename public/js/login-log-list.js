// The login log: the signed-in account's own sign-ins; a super administrator may find and pick any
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

  // A super administrator finds the account by typing part of its name or address; up to
  // maxChoices matches are offered as buttons, and Enter takes the first.
  const maxChoices = 8;
  const choices = document.getElementById("login-log-choices");
  const more = document.getElementById("login-log-more");
  const chosen = document.getElementById("login-log-chosen");
  let accounts = [];

  function label(user) {
    const name = [user.firstname, user.lastname].filter(Boolean).join(" ");
    return name ? name + " — " + user.email : user.email;
  }

  function matching() {
    const words = account.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    if (!words.length) return [];
    return accounts.filter((user) => {
      const text = (label(user) + " " + (user.username || "")).toLowerCase();
      return words.every((word) => text.includes(word));
    });
  }

  function choose(id) {
    const user = accounts.find((u) => u.id === id);
    chosen.textContent = "Sign-ins of " + (user ? label(user) : id === ownId ? "your account" : id);
    account.value = "";
    showChoices();
    const url = new URL(window.location.href);
    url.searchParams.set("id", id);
    window.history.replaceState(null, "", url);
    load(id);
  }

  function showChoices() {
    const found = matching();
    choices.replaceChildren(...found.slice(0, maxChoices).map((user) => {
      const button = Staff.element("button", label(user), "choice");
      button.type = "button";
      button.addEventListener("click", () => {
        choose(user.id);
        account.focus();
      });
      const item = document.createElement("li");
      item.appendChild(button);
      return item;
    }));
    choices.hidden = found.length === 0;
    const typed = account.value.trim() !== "";
    more.hidden = !typed || found.length > 0 && found.length <= maxChoices;
    more.textContent = found.length === 0 ? "No account matches." :
      (found.length - maxChoices) + " more match: type more of the name or address.";
  }

  async function chooseAccount(selected) {
    const result = await Staff.getJson(base + "admin/get-all-user");
    accounts = (result.ok && result.body && result.body.data) || [];
    accountField.hidden = false;
    account.addEventListener("input", showChoices);
    account.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      event.preventDefault();
      const [first] = matching();
      if (first) choose(first.id);
    });
    const user = accounts.find((u) => u.id === selected);
    chosen.textContent = "Sign-ins of " +
      (user ? label(user) : selected === ownId ? "your account" : selected);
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
